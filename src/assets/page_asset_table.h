#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "assets/page_asset.h"

namespace mirn::assets {

// Exact, case-sensitive lookup over a table sorted by name bytes; a
// backslash in `path` counts as "/". Names carry no leading slash; the
// caller strips them.
std::optional<PageAsset> find_in_asset_table(std::span<const PageAssetEntry> table, std::string_view path);

}  // namespace mirn::assets
