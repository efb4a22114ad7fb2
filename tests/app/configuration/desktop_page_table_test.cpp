/*
 * Checks the page table that is built into the desktop program by unpacking its entries and
 * comparing them with what the table and the policy say about them. Each entry must be a readable
 * brotli stream, the script hash must fit the uncompressed script, and the document must refer to
 * its files by absolute path. A script whose hash did not fit its bytes would be refused by the
 * page's own policy.
 */
#include "app/configuration/desktop_page_table.h"

#include <array>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/configuration/app_configuration.h"
#include "assets/page_asset_table.h"
#include "assets/stored_data_reader.h"

namespace mirn::app {
namespace {

// Builds a policy source from raw bytes. Base64 turns the 32 digest bytes into 44 characters (11
// groups of four), and EVP_EncodeBlock adds a terminating zero, hence the buffer of 45. The
// returned length leaves that zero out.
std::string sha256_source(const std::string& bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::array<unsigned char, 45> base64{};
  const int written = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(written)) +
         "'";
}

// Gives an empty string both for an unknown name and for data that does not decompress, so a
// caller sees either one as a failed comparison or search.
std::string content_of(std::string_view name) {
  const auto asset = assets::find_in_asset_table(desktop_page_table().entries, name);
  if (!asset) return {};
  return assets::decompress_stored(*asset->data).value_or("");
}

TEST(DesktopPageTable, HoldsThePageBuildAsBrotliWithAWindowOf22Bits) {
  const assets::PageTable table = desktop_page_table();
  ASSERT_EQ(table.entries.size(), 4u);
  int scripts = 0;
  for (const assets::PageAssetEntry& entry : table.entries) {
    const assets::PageAsset asset = entry.accessor();
    ASSERT_EQ(asset.data->method, assets::StoredMethod::brotli) << entry.name;
    // The stream header's WBITS: a set first bit, then 22 - 17 in three bits.
    ASSERT_FALSE(asset.data->bytes.empty());
    // The low four bits are 0x01 | 0x0a = 0x0b; the mask drops the upper four, which belong to the
    // next header fields.
    EXPECT_EQ(asset.data->bytes[0] & 0x0f, 0x01 | (5 << 1)) << entry.name;
    const auto content = assets::decompress_stored(*asset.data);
    ASSERT_TRUE(content.has_value()) << entry.name;
    EXPECT_FALSE(content->empty()) << entry.name;
    scripts += entry.name.ends_with(".js") ? 1 : 0;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_TRUE(assets::find_in_asset_table(table.entries, "index.html").has_value());
}

TEST(DesktopPageTable, ScriptHashIsTheSha256OfTheUncompressedScript) {
  const assets::PageTable table = desktop_page_table();
  ASSERT_EQ(table.script_hashes.size(), 1u);
  for (const assets::PageAssetEntry& entry : table.entries) {
    if (!entry.name.ends_with(".js")) continue;
    // The hash is taken over the uncompressed text because that is what the browser engine hashes
    // before it runs a script.
    EXPECT_EQ(table.script_hashes[0], sha256_source(content_of(entry.name)));
  }
  const auto configuration = build_app_configuration();
  ASSERT_TRUE(configuration.has_value());
  // The semicolon in the searched text shows that this hash is the last source in script-src.
  EXPECT_NE(
      configuration->content_security_policy.find("script-src 'self' " + std::string(table.script_hashes[0]) + ";"),
      std::string::npos);
}

TEST(DesktopPageTable, DocumentLoadsItsFilesByAbsolutePathAndHasNoInlineScript) {
  const std::string html = content_of("index.html");
  for (const assets::PageAssetEntry& entry : desktop_page_table().entries) {
    if (entry.name == "index.html" || entry.name.ends_with(".png")) continue;
    // The searched text includes both quotes and the leading slash, so a relative reference to the
    // same file does not count.
    EXPECT_NE(html.find("\"/" + std::string(entry.name) + "\""), std::string::npos) << entry.name;
  }
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace mirn::app
