#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers on UTF-8 strings. Functions that take text assume it
// is valid UTF-8 unless their name says otherwise.
namespace mirn::text {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The 25 code points of Unicode's White_Space property.
bool is_white_space(char32_t code_point) noexcept;

// Trims White_Space at both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// Any bytes as UTF-8 text: each maximal invalid subsequence becomes one
// U+FFFD, as the UTF-8 decoder of the WHATWG Encoding Standard does.
std::string replace_invalid_utf8(std::string_view bytes);

// Decodes valid UTF-8; none for invalid input.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// UTF-16 code units the text would take (2 for each code point above U+FFFF).
std::size_t utf16_length(std::string_view text) noexcept;

// Canonical composition (NFC).
std::string to_nfc(std::string_view text);

// The text with the accents of its letters dropped: canonical decomposition
// (NFD) without the non-spacing combining marks, so "é" becomes "e" and
// "ç" "c". Letters that do not decompose stay as they are.
std::string without_accents(std::string_view text);

// The full default lower-case mapping (SpecialCasing included: U+0130 and
// the final sigma rule), not the simple per-character mapping.
std::string to_lower_full(std::string_view text);

}  // namespace mirn::text
