#include "domain/shares/upload_names.h"

#include <regex>

#include <gtest/gtest.h>

#include "commit_errors_print.h"
#include "common/text.h"

namespace mirn::shares {
namespace {

constexpr std::string_view kInbox = "/home/anna/Eingang";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string final_name_of(std::string_view safe_name, std::string_view folder = kInbox) {
  auto path = make_collision_free_name(folder, safe_name);
  EXPECT_TRUE(path) << safe_name;
  if (!path) return {};
  EXPECT_TRUE(path->starts_with(std::string(folder) + "/"));
  return path->substr(folder.size() + 1);
}

TEST(UploadNames, SanitizesClientNames) {
  struct Case {
    std::string_view client;
    std::string_view safe;
  };
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"con.txt", "_con.txt"},
      {"NUL", "_NUL"},
      {"com1.txt", "_com1.txt"},
      {"Lpt9.log", "_Lpt9.log"},
      {"COM0.txt", "_COM0.txt"},
      {"lpt0", "_lpt0"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"CON.tar.gz", "CON.tar.gz"},
      {"a:b?.txt", "a_b_.txt"},
      {"x\"*/<>\\|.txt", "x_______.txt"},
      {"tab\there.txt", "tab_here.txt"},
      {"evil\xE2\x80\xAEgnp.exe", "evil_gnp.exe"},  // right-to-left override
      {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF.txt", "zero_width_.txt"},
      {"report.pdf. . .", "report.pdf"},
      {" \xE2\x80\x83 name.txt \xC2\xA0", "name.txt"},
      {"name.txt\t", "name.txt_"},        // replaced before trimming
      {"a\xCC\x88.txt", "\xC3\xA4.txt"},  // composed to NFC
      {".env", "_.env"},
      {".hidden.txt", "_.hidden.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_upload_name(kInbox, c.client), c.safe) << c.client;

  for (std::string_view blank : {"", "   ", ". . .", "..", "\xE2\x80\x83."}) {
    EXPECT_EQ(sanitize_upload_name(kInbox, blank), std::unexpected(UploadNameError::invalid_name));
  }
  EXPECT_EQ(sanitize_upload_name(kInbox, "bad\xFF.txt"), std::unexpected(UploadNameError::invalid_name));
}

TEST(UploadNames, FinalNameKeepsStemAndExtensionAroundTheSuffix) {
  struct Case {
    std::string_view safe;
    std::string pattern;
  };
  const Case cases[] = {
      {"photo.jpg", R"(photo \([0-9a-f]{12}\)\.jpg)"},
      {"_con.txt", R"(_con \([0-9a-f]{12}\)\.txt)"},
      {"a_b_.txt", R"(a_b_ \([0-9a-f]{12}\)\.txt)"},
      {"report.pdf", R"(report \([0-9a-f]{12}\)\.pdf)"},
      {"_.env", R"(_ \([0-9a-f]{12}\)\.env)"},
      {"README", R"(README \([0-9a-f]{12}\))"},
      {"archive.tar.gz", R"(archive\.tar \([0-9a-f]{12}\)\.gz)"},
  };
  for (const auto& c : cases) {
    std::string name = final_name_of(c.safe);
    EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << c.safe << " gave " << name;
  }
  EXPECT_NE(final_name_of("photo.jpg"), final_name_of("photo.jpg"));
}

TEST(UploadNames, BudgetFollowsTheInboxPathLength) {
  std::string at_limit = "/" + std::string(31'982, 'a');  // 31,983 units
  EXPECT_EQ(final_name_budget(at_limit)->utf16_units, 16u);
  EXPECT_EQ(final_name_budget(at_limit + "a"), std::unexpected(UploadNameError::inbox_path_too_long));
  EXPECT_EQ(final_name_budget("/" + std::string(32'000, 'a')), std::unexpected(UploadNameError::inbox_path_too_long));
  EXPECT_EQ(sanitize_upload_name(at_limit + "a", "photo.jpg"), std::unexpected(UploadNameError::inbox_path_too_long));
  EXPECT_EQ(final_name_budget(kInbox)->utf16_units, 240u);
  EXPECT_EQ(final_name_budget(kInbox)->utf8_bytes, 255u);

  std::string tight_inbox = "/" + std::string(31'982, 'b');
  std::string name = final_name_of("photo.jpg", tight_inbox);
  EXPECT_EQ(text::utf16_length(name), 16u) << name;
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(p \([0-9a-f]{12}\))"))) << name;
}

TEST(UploadNames, LongNamesAreCutToUnitsAndBytes) {
  EXPECT_EQ(sanitize_upload_name(kInbox, std::string(300, 'x') + ".txt"), std::string(240, 'x'));

  // Characters outside the basic plane take two units and four bytes.
  std::string astral = repeat("\xF0\x9F\x98\x80", 100);
  auto cut = sanitize_upload_name(kInbox, astral);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, repeat("\xF0\x9F\x98\x80", 63));  // 252 bytes, 126 units

  // 200 umlauts are 400 bytes: the byte cap decides, not the 240 units.
  auto umlauts = sanitize_upload_name(kInbox, repeat("\xC3\xA4", 200));
  ASSERT_TRUE(umlauts);
  EXPECT_EQ(*umlauts, repeat("\xC3\xA4", 127));
  std::string name = final_name_of(*umlauts);
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.starts_with(repeat("\xC3\xA4", 120) + " ("));
}

TEST(UploadNames, CutThatLeavesAReservedStemGetsTheUnderscore) {
  struct Case {
    std::string client;
    std::string safe;
  };
  const Case cases[] = {
      {"CON." + std::string(240, 'a') + ".txt", "_CON." + std::string(235, 'a')},
      {"lpt1." + std::string(300, 'b') + ".c", "_lpt1." + std::string(234, 'b')},
      {"nul." + std::string(236, ' ') + ".x", "_nul"},  // cut and trimmed down to the bare stem
  };
  for (const auto& c : cases) {
    auto safe = sanitize_upload_name(kInbox, c.client);
    ASSERT_TRUE(safe) << c.client;
    EXPECT_EQ(*safe, c.safe) << c.client;
    EXPECT_LE(text::utf16_length(*safe), 240u);
  }
}

TEST(UploadNames, LongExtensionLeavesRoomForSuffixAndOneStemCharacter) {
  std::string safe = "a." + std::string(238, 'e');
  std::string name = final_name_of(safe);
  EXPECT_EQ(text::utf16_length(name), 240u);
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(a \([0-9a-f]{12}\)\.e{223})"))) << name;

  std::string wide_extension = "a." + repeat("\xE2\x82\xAC", 100);  // 300 bytes of euro signs
  std::string wide = final_name_of(wide_extension);
  EXPECT_LE(wide.size(), 255u);
  EXPECT_TRUE(wide.starts_with("a (")) << wide;
}

TEST(UploadNames, TruncationKeepsWholeCharacters) {
  EXPECT_EQ(truncate_utf16("ab\xF0\x9F\x98\x80", {3, 255}), "ab");
  EXPECT_EQ(truncate_utf16("ab\xF0\x9F\x98\x80", {4, 255}), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_utf16("\xC3\xA4\xC3\xA4", {10, 3}), "\xC3\xA4");
}

}  // namespace
}  // namespace mirn::shares
