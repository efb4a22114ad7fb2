#include "service/api/common/form_urlencoded.h"

#include <cstdint>
#include <optional>

#include "common/text.h"

namespace mirn::api {
namespace {

std::optional<int> hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// "+" becomes a blank, then "%XX" becomes its byte; a "%" without two hex
// digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      auto high = hex_value(text[i + 1]);
      auto low = hex_value(text[i + 2]);
      if (high && low) {
        bytes += static_cast<char>(*high * 16 + *low);
        i += 2;
        continue;
      }
    }
    bytes += c;
  }
  return bytes;
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
  std::vector<FormPair> pairs;
  while (!input.empty()) {
    auto end = input.find('&');
    std::string_view piece = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    if (piece.empty()) continue;
    auto equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
    pairs.push_back({text::replace_invalid_utf8(percent_decode(name)), text::replace_invalid_utf8(percent_decode(value))});
  }
  return pairs;
}

std::string_view query_of_target(std::string_view target) noexcept {
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  return target.substr(mark + 1);
}

}  // namespace mirn::api
