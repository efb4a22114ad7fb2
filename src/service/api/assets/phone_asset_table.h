#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "assets/page_asset_table.h"

namespace mirn::api {

// The embedded phone page, sorted by the bytes of the names. Generated at
// build time from the page's build output.
std::span<const assets::PageAssetEntry> phone_asset_table();

// assets::find_in_asset_table over the phone page.
std::optional<assets::PageAsset> find_phone_asset(std::string_view path);

}  // namespace mirn::api
