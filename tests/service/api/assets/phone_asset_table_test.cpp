#include "service/api/assets/phone_asset_table.h"

#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "service/api/assets/stored_data_reader.h"

namespace mirn::api {
namespace {

Sha256Digest sha256(const std::string& bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string name_with_suffix(std::string_view prefix, std::string_view suffix) {
  for (const PageAssetEntry& entry : phone_asset_table()) {
    if (entry.name.starts_with(prefix) && entry.name.ends_with(suffix)) return std::string(entry.name);
  }
  return {};
}

TEST(PageAssetTable, HoldsTheFourPageFilesSortedByBytes) {
  const auto table = phone_asset_table();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_TRUE(std::ranges::is_sorted(table, std::ranges::less{}, &PageAssetEntry::name));
  EXPECT_TRUE(std::ranges::adjacent_find(table, {}, &PageAssetEntry::name) == table.end());
  EXPECT_EQ(table.back().name, "index.html");
  EXPECT_FALSE(name_with_suffix("assets/index-", ".js").empty());
  EXPECT_FALSE(name_with_suffix("assets/index-", ".css").empty());
  EXPECT_FALSE(name_with_suffix("assets/mirn-ui-icon-", ".png").empty());
}

TEST(PageAssetTable, EveryEntryInflatesToItsDigest) {
  for (const PageAssetEntry& entry : phone_asset_table()) {
    const PageAsset asset = entry.accessor();
    EXPECT_EQ(asset.name, entry.name);
    ASSERT_NE(asset.data, nullptr);
    EXPECT_EQ(asset.data->method, StoredMethod::raw_deflate) << entry.name;
    const auto content = decompress_stored(*asset.data);
    ASSERT_TRUE(content.has_value()) << entry.name;
    EXPECT_FALSE(content->empty()) << entry.name;
    EXPECT_EQ(asset.digest, sha256(*content)) << entry.name;
    EXPECT_TRUE(asset.last_modified.has_value()) << entry.name;
    // The data reference is built once and shared afterwards.
    EXPECT_EQ(entry.accessor().data, asset.data);
  }
}

TEST(PageAssetTable, IndexNamesTheEmbeddedScriptAndStyleSheet) {
  const auto index = find_phone_asset("index.html");
  ASSERT_TRUE(index.has_value());
  const std::string html = decompress_stored(*index->data).value();
  EXPECT_TRUE(html.starts_with("<!doctype html>"));
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  for (const std::string& name :
       {name_with_suffix("assets/index-", ".js"), name_with_suffix("assets/index-", ".css")}) {
    EXPECT_NE(html.find("\"/" + name + "\""), std::string::npos) << name;
  }
  // Nothing inline: the page's CSP allows only its own files.
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find("style="), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST(PageAssetTable, LookupIsExactAndTakesBackslashAsSeparator) {
  const std::string css = name_with_suffix("assets/index-", ".css");
  std::string backslashed = css;
  backslashed[std::string_view("assets").size()] = '\\';

  EXPECT_TRUE(find_phone_asset(css).has_value());
  ASSERT_TRUE(find_phone_asset(backslashed).has_value());
  EXPECT_EQ(find_phone_asset(backslashed)->name, css);

  for (const std::string& miss :
       {std::string("Index.html"), std::string("/index.html"), std::string(""), std::string("assets/"),
        std::string("settings"), std::string("index.htm"), std::string("index.html/"),
        std::string("assets/index%2Dx.css"), std::string("./index.html")}) {
    EXPECT_FALSE(find_phone_asset(miss).has_value()) << miss;
  }
}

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
  const std::array<PageAssetEntry, 3> table{{
      {"a", &synthetic_asset},
      {"ab", &synthetic_longer},
      {"\xc3\xa4", &synthetic_high},
  }};
  EXPECT_EQ(find_in_asset_table(table, "a")->name, "a");
  EXPECT_EQ(find_in_asset_table(table, "ab")->name, "ab");
  EXPECT_EQ(find_in_asset_table(table, "\xc3\xa4")->name, "\xc3\xa4");
  EXPECT_FALSE(find_in_asset_table(table, "b").has_value());
  EXPECT_FALSE(find_in_asset_table(table, "\xc3").has_value());
}

}  // namespace
}  // namespace mirn::api
