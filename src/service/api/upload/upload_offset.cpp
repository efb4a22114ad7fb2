#include "service/api/upload/upload_offset.h"

#include <algorithm>
#include <limits>

namespace mirn::api {
namespace {

bool is_visible_or_tab(char c) noexcept {
  auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

}  // namespace

std::optional<std::uint64_t> parse_upload_offset(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> upload_offset_of(std::optional<std::string_view> first_header_value) noexcept {
  if (!first_header_value) return std::nullopt;
  if (!std::ranges::all_of(*first_header_value, is_visible_or_tab)) return std::nullopt;
  return parse_upload_offset(*first_header_value);
}

}  // namespace mirn::api
