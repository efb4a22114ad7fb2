#include "common/text.h"

#include <gtest/gtest.h>

namespace mirn::text {
namespace {

TEST(Text, Utf8ValidityRefusesOverlongSurrogatesAndTruncation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  for (auto [bytes, valid] : {Case{"", true}, Case{"abc", true}, Case{"\xC3\xA4", true}, Case{"\xF0\x9F\x98\x80", true},
                              Case{"\xC0\xAF", false}, Case{"\xE0\x80\xAF", false}, Case{"\xED\xA0\x80", false},
                              Case{"\xF4\x90\x80\x80", false}, Case{"\xC3", false}, Case{"\xFF", false},
                              Case{"\x80", false}, Case{std::string_view("a\0b", 3), true}}) {
    EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
    EXPECT_EQ(decode_utf8(bytes).has_value(), valid);
  }
}

TEST(Text, InvalidSequencesBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view bytes;
    std::string text;
  };
  for (const auto& [bytes, text] :
       {Case{"a\xC3\xA4", "a\xC3\xA4"}, Case{"\xFF", r}, Case{"a\xE2\x82", "a" + r},  // one truncated sequence
        Case{"\xE2\x82x", r + "x"},          // broken off, next byte read afresh
        Case{"\xC0\xAF", r + r},             // overlong: no valid start
        Case{"\xED\xA0\x80", r + r + r}}) {  // surrogate
    EXPECT_EQ(replace_invalid_utf8(bytes), text) << testing::PrintToString(bytes);
  }
}

TEST(Text, EncodeDecodeRoundTripAndCounts) {
  const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // a ä € 😀
  const auto decoded = decode_utf8(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (std::u32string{U'a', U'\u00E4', U'\u20AC', U'\U0001F600'}));
  EXPECT_EQ(encode_utf8(*decoded), text);
  EXPECT_EQ(utf16_length(text), 5u);
}

TEST(Text, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25u);
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_TRUE(is_white_space(0x202F));
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
  EXPECT_FALSE(is_white_space(0xFEFF));
  EXPECT_FALSE(is_white_space(0x180E));
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string_view input, trimmed;
  };
  for (auto [input, trimmed] :
       {Case{"", ""}, Case{" \t\n", ""}, Case{"  a b  ", "a b"}, Case{"\xE3\x80\x80x\xC2\xA0", "x"},  // U+3000, U+00A0
        Case{"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                                                       // U+200B stays
        Case{"x\xC2\x85", "x"}, Case{"\xC3\xA4", "\xC3\xA4"}}) {
    EXPECT_EQ(trim_white_space(input), trimmed) << testing::PrintToString(input);
  }
}

TEST(Text, NfcComposesAndKeepsEmbeddedNul) {
  EXPECT_EQ(to_nfc("a\xCC\x88"), "\xC3\xA4");         // a + combining diaeresis
  EXPECT_EQ(to_nfc("\xE2\x84\xAB"), "\xC3\x85");      // Angstrom sign -> Å
  EXPECT_EQ(to_nfc("\xEF\xAC\x81"), "\xEF\xAC\x81");  // ligature fi is not a canonical form
  EXPECT_EQ(to_nfc(std::string_view("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(to_nfc("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(Text, LowerCaseUsesTheFullMapping) {
  struct Case {
    std::string_view input, lower;
  };
  for (auto [input, lower] : {
           Case{"ABC \xC3\x84", "abc \xC3\xA4"},
           Case{"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + U+0307
           Case{"\xCE\xA3", "\xCF\x83"},                                  // lone Σ -> σ
           Case{"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                  // ΟΣ -> ος
           Case{"\xCE\x9F\xCE\xA3\xCE\x91", "\xCE\xBF\xCF\x83\xCE\xB1"},  // ΟΣΑ: not final
           Case{"\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x82 x"},              // word end before a blank
           Case{"\xCE\x9F'\xCE\xA3", "\xCE\xBF'\xCF\x82"},                // apostrophe is skipped
           Case{"\xCE\x9F\xCE\xA3'\xCE\x91", "\xCE\xBF\xCF\x83'\xCE\xB1"},
           Case{"1\xCE\xA3", "1\xCF\x83"},                        // digit is not cased
           Case{"\xE2\x85\xA0\xCE\xA3", "\xE2\x85\xB0\xCF\x82"},  // Roman numeral one is cased
           Case{"\xC3\x9F", "\xC3\x9F"},
       }) {
    EXPECT_EQ(to_lower_full(input), lower) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace mirn::text
