#include "service/api/download/byte_range.h"

#include <algorithm>
#include <limits>

#include "service/api/common/error_catalogue.h"

namespace mirn::api {
namespace {

constexpr std::string_view kByteUnitPrefix = "bytes=";

bool is_allowed_header_byte(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
}

// Unsigned decimal with one optional leading "+"; nothing else, no blanks.
std::optional<std::uint64_t> parse_number(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ApiError range_error(RangeRefusal refusal) {
  switch (refusal) {
    case RangeRefusal::not_bytes:
      return errors::range_not_bytes;
    case RangeRefusal::outside_file:
      return errors::range_outside_file;
    case RangeRefusal::multiple_spans:
      return errors::multi_range_unsupported;
    case RangeRefusal::malformed:
      break;
  }
  return errors::range_malformed;
}

}  // namespace

std::expected<ByteRange, ApiError> parse_range(std::optional<std::string_view> first_range_value, std::uint64_t size) {
  auto range = parse_range_value(first_range_value, size);
  if (!range) return std::unexpected(range_error(range.error()));
  return *range;
}

std::expected<ByteRange, RangeRefusal> parse_range_value(std::optional<std::string_view> value, std::uint64_t size) {
  const std::uint64_t last = size - 1;
  if (!value) return ByteRange{0, last, false};
  if (value->empty()) return std::unexpected(RangeRefusal::not_bytes);
  for (const char c : *value) {
    if (!is_allowed_header_byte(c)) return std::unexpected(RangeRefusal::malformed);
  }
  if (!value->starts_with(kByteUnitPrefix)) return std::unexpected(RangeRefusal::not_bytes);

  const std::string_view spec = value->substr(kByteUnitPrefix.size());
  if (spec.find(',') != std::string_view::npos) return std::unexpected(RangeRefusal::multiple_spans);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::unexpected(RangeRefusal::malformed);
  const std::string_view first = spec.substr(0, dash);
  const std::string_view second = spec.substr(dash + 1);

  std::uint64_t start = 0;
  std::uint64_t end = last;
  if (!first.empty()) {
    const auto from = parse_number(first);
    if (!from) return std::unexpected(RangeRefusal::malformed);
    start = *from;
    if (!second.empty()) {
      const auto to = parse_number(second);
      if (!to) return std::unexpected(RangeRefusal::malformed);
      end = std::min(last, *to);
    }
  } else {
    if (second.empty()) return std::unexpected(RangeRefusal::malformed);
    const auto suffix = parse_number(second);
    if (!suffix) return std::unexpected(RangeRefusal::malformed);
    start = *suffix <= size ? size - *suffix : 0;
  }
  if (start >= size || end < start) return std::unexpected(RangeRefusal::outside_file);
  return ByteRange{start, end, true};
}

}  // namespace mirn::api
