#include "common/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace mirn::text {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed; 0 means an invalid sequence
};

// Strict decoder of one sequence at the start of `bytes` (non-empty):
// refuses overlong forms, surrogates and values above U+10FFFF.
Decoded decode_one(std::string_view bytes) noexcept {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (bytes.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF) return {0, 0};
  if (value >= 0xD800 && value <= 0xDFFF) return {0, 0};
  return {value, length};
}

// Decodes any bytes; each invalid sequence becomes one U+FFFD per byte.
std::u32string decode_lenient(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (d.length == 0) {
      out.push_back(kReplacementCharacter);
      bytes.remove_prefix(1);
      continue;
    }
    out.push_back(d.code_point);
    bytes.remove_prefix(d.length);
  }
  return out;
}

bool is_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Characters of Word_Break MidLetter, MidNumLet and Single_Quote, which are
// Case_Ignorable besides the general categories below.
constexpr std::array<char32_t, 16> kWordBreakIgnorables = {0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x05F4,
                                                           0x2018, 0x2019, 0x2024, 0x2027, 0xFE13, 0xFE52,
                                                           0xFE55, 0xFF07, 0xFF0E, 0xFF1A};

bool is_case_ignorable(char32_t c) noexcept {
  if (std::find(kWordBreakIgnorables.begin(), kWordBreakIgnorables.end(), c) != kWordBreakIgnorables.end()) {
    return true;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// Cased: the letter categories with case, plus characters that have a case
// mapping (covers most of Other_Lowercase/Other_Uppercase, such as Roman
// numerals and circled letters).
bool is_cased(char32_t c) noexcept {
  const auto cp = static_cast<utf8proc_int32_t>(c);
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
  }
}

// Final_Sigma: a cased letter before (case-ignorables skipped) and none after.
bool is_final_sigma(const std::u32string& text, std::size_t index) noexcept {
  bool cased_before = false;
  for (std::size_t i = index; i-- > 0;) {
    if (is_cased(text[i])) {
      cased_before = true;
      break;
    }
    if (!is_case_ignorable(text[i])) break;
  }
  if (!cased_before) return false;
  for (std::size_t i = index + 1; i < text.size(); ++i) {
    if (is_cased(text[i])) return false;
    if (!is_case_ignorable(text[i])) break;
  }
  return true;
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallFinalSigma = 0x03C2;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr char32_t kCombiningDotAbove = 0x0307;

// The text as utf8proc maps it with `options`. Invalid sequences are
// replaced first so utf8proc never refuses the input.
std::string mapped_by_utf8proc(std::string_view text, utf8proc_option_t options) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : encode_utf8(decode_lenient(text));
  utf8proc_uint8_t* mapped = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped, options);
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  if (length < 0) return valid;  // only on allocation failure; the text stays as it is
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (d.length == 0) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

bool is_white_space(char32_t c) noexcept {
  static constexpr std::array<char32_t, 25> table = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::find(table.begin(), table.end(), c) != table.end();
}

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (d.length == 0 || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const Decoded d = decode_one(text.substr(start));
    if (d.length != text.size() - start || !is_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        append_utf8(out, kReplacementCharacter);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence broke off: replace it and read this byte afresh.
      code_point = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacementCharacter);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      append_utf8(out, code_point);
      code_point = 0;
      needed = 0;
      seen = 0;
    }
  }
  if (needed != 0) append_utf8(out, kReplacementCharacter);
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (d.length == 0) return std::nullopt;
    out.push_back(d.code_point);
    bytes.remove_prefix(d.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::size_t utf16_length(std::string_view text) noexcept {
  std::size_t units = 0;
  for (const char b : text) {
    if (is_continuation(b)) continue;
    units += (static_cast<unsigned char>(b) >= 0xF0) ? 2 : 1;
  }
  return units;
}

std::string to_nfc(std::string_view text) {
  return mapped_by_utf8proc(text, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
}

std::string without_accents(std::string_view text) {
  const std::string decomposed =
      mapped_by_utf8proc(text, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE));
  std::string out;
  out.reserve(decomposed.size());
  for (char32_t c : decode_lenient(decomposed)) {
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_MN) append_utf8(out, c);
  }
  return out;
}

std::string to_lower_full(std::string_view text) {
  const std::u32string code_points = decode_lenient(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c == kCapitalIWithDot) {
      out.push_back('i');
      append_utf8(out, kCombiningDotAbove);
    } else if (c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(code_points, i) ? kSmallFinalSigma : kSmallSigma);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

}  // namespace mirn::text
