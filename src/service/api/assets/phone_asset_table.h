#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "service/api/assets/phone_asset.h"

namespace mirn::api {

// The embedded phone page, sorted by the bytes of the names. Generated at
// build time from the page's build output.
std::span<const PhoneAssetEntry> phone_asset_table();

// Exact, case-sensitive lookup; a backslash in `path` counts as "/".
// Names carry no leading slash; the caller strips them.
std::optional<PhoneAsset> find_phone_asset(std::string_view path);

// The same lookup over any table sorted by name bytes.
std::optional<PhoneAsset> find_in_asset_table(std::span<const PhoneAssetEntry> table, std::string_view path);

}  // namespace mirn::api
