/*
 * Looks up names in a small sorted table that maps each name to a function building its PageAsset,
 * with names chosen so that signed and unsigned bytes would sort differently.
 */
#include "assets/page_asset_table.h"

#include <array>

#include <gtest/gtest.h>

namespace mirn::assets {
namespace {

PageAsset synthetic_asset() {
  return PageAsset{.name = "a", .data = nullptr, .digest = {}, .last_modified = {}, .created = {}};
}
PageAsset synthetic_longer() {
  return PageAsset{.name = "ab", .data = nullptr, .digest = {}, .last_modified = {}, .created = {}};
}
PageAsset synthetic_high() {
  return PageAsset{.name = "\xc3\xa4", .data = nullptr, .digest = {}, .last_modified = {}, .created = {}};
}

// Bytes above 0x7f sort after ASCII, and a prefix sorts first.
TEST(PageAssetTable, SearchFollowsUnsignedByteOrder) {
  // Keep the entries sorted by unsigned bytes: 0xc3 is 195 and follows 'a' at 97, but as a signed
  // char it would be -61 and come first.
  const std::array<PageAssetEntry, 3> table{{
      {"a", &synthetic_asset},
      {"ab", &synthetic_longer},
      {"\xc3\xa4", &synthetic_high},
  }};
  EXPECT_EQ(find_in_asset_table(table, "a")->name, "a");
  EXPECT_EQ(find_in_asset_table(table, "ab")->name, "ab");
  EXPECT_EQ(find_in_asset_table(table, "\xc3\xa4")->name, "\xc3\xa4");
  EXPECT_FALSE(find_in_asset_table(table, "b").has_value());
  // The first byte alone of a two-byte name is only a prefix and must not match.
  EXPECT_FALSE(find_in_asset_table(table, "\xc3").has_value());
}

}  // namespace
}  // namespace mirn::assets
