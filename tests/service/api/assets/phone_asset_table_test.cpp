/*
 * Tests the table of page files embedded for the phone: its order and names, the data behind each
 * entry, and lookup by name. An entry's accessor gives the compressed data, which is decompressed
 * and hashed again here to compare with the digest stored beside it. The script and style sheet
 * names have a part the tests leave open, so they are found by prefix and suffix in the table
 * itself, then used to check index.html and the lookup.
 */
#include "service/api/assets/phone_asset_table.h"

#include <algorithm>
#include <array>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "assets/stored_data_reader.h"

namespace mirn::api {
namespace {

using assets::decompress_stored;
using assets::PageAsset;
using assets::PageAssetEntry;
using assets::Sha256Digest;
using assets::StoredMethod;

Sha256Digest sha256(const std::string& bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// Returns the first match in table order, or an empty string when nothing matches.
std::string name_with_suffix(std::string_view prefix, std::string_view suffix) {
  for (const PageAssetEntry& entry : phone_asset_table()) {
    if (entry.name.starts_with(prefix) && entry.name.ends_with(suffix)) return std::string(entry.name);
  }
  return {};
}

TEST(PhoneAssetTable, HoldsTheFourPageFilesSortedByBytes) {
  const auto table = phone_asset_table();
  ASSERT_EQ(table.size(), 4u);
  // Sorting alone lets equal names pass; as these would then be neighbours, the next check rules
  // out duplicates in the whole table.
  EXPECT_TRUE(std::ranges::is_sorted(table, std::ranges::less{}, &PageAssetEntry::name));
  EXPECT_TRUE(std::ranges::adjacent_find(table, {}, &PageAssetEntry::name) == table.end());
  EXPECT_EQ(table.back().name, "index.html");
  EXPECT_FALSE(name_with_suffix("assets/index-", ".js").empty());
  EXPECT_FALSE(name_with_suffix("assets/index-", ".css").empty());
  EXPECT_FALSE(name_with_suffix("assets/mirn-ui-icon-", ".png").empty());
}

TEST(PhoneAssetTable, EveryEntryInflatesToItsDigest) {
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

TEST(PhoneAssetTable, IndexNamesTheEmbeddedScriptAndStyleSheet) {
  const auto index = find_phone_asset("index.html");
  ASSERT_TRUE(index.has_value());
  const std::string html = decompress_stored(*index->data).value();
  EXPECT_TRUE(html.starts_with("<!doctype html>"));
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  for (const std::string& name :
       {name_with_suffix("assets/index-", ".js"), name_with_suffix("assets/index-", ".css")}) {
    // The quotes and the leading slash are part of the search, so the page must name the file by
    // its full path from the root.
    EXPECT_NE(html.find("\"/" + name + "\""), std::string::npos) << name;
  }
  // Nothing inline: the page's CSP allows only its own files.
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find("style="), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST(PhoneAssetTable, LookupIsExactAndTakesBackslashAsSeparator) {
  const std::string css = name_with_suffix("assets/index-", ".css");
  std::string backslashed = css;
  // Index 6, the length of "assets", is the slash between folder and file name.
  backslashed[std::string_view("assets").size()] = '\\';

  EXPECT_TRUE(find_phone_asset(css).has_value());
  ASSERT_TRUE(find_phone_asset(backslashed).has_value());
  EXPECT_EQ(find_phone_asset(backslashed)->name, css);

  // index.html is in the table, yet a capital letter, a slash at either end or a dot segment makes
  // it a miss.
  for (const std::string& miss :
       {std::string("Index.html"), std::string("/index.html"), std::string(""), std::string("assets/"),
        std::string("settings"), std::string("index.htm"), std::string("index.html/"),
        std::string("assets/index%2Dx.css"), std::string("./index.html")}) {
    EXPECT_FALSE(find_phone_asset(miss).has_value()) << miss;
  }
}

}  // namespace
}  // namespace mirn::api
