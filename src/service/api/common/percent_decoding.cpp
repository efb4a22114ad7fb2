/*
 * Turns percent escapes into bytes in one pass over the text; the caller chooses whether a broken
 * escape stays as it is or fails the whole call.
 */
#include "service/api/common/percent_decoding.h"

namespace mirn::api {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, BrokenEscape broken) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      bytes += c;
      continue;
    }
    // Both digits must lie inside the text, so "%4" at the end counts as broken.
    const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (broken == BrokenEscape::refuse) return std::nullopt;
      // Only the "%" is kept and the next characters are read afresh: "%%41" gives "%A".
      bytes += c;
      continue;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

}  // namespace mirn::api
