#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "service/api/common/api_error.h"

namespace mirn::api {

// The span of a file that a download reply carries; end is inclusive.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool partial = false;  // from a Range header: status 206 and Content-Range

  std::uint64_t length() const noexcept { return end - start + 1; }
  bool operator==(const ByteRange&) const = default;
};

// Why a Range header was refused; each maps to one 416 error.
enum class RangeRefusal {
  not_bytes,       // empty, or not of the byte unit
  malformed,       // a number or the form is invalid
  outside_file,    // the span starts past the end, or ends before it starts
  multiple_spans,  // a comma: more than one span
};

// Reads the first Range header value (none when the request has no Range
// header) against a file of `size` bytes; size must be at least 1. Exactly
// one span of the byte unit is accepted, including the suffix form "-n";
// an end past the file is clamped to its last byte.
[[nodiscard]] std::expected<ByteRange, RangeRefusal> parse_range_value(std::optional<std::string_view> value,
                                                                       std::uint64_t size);

// The same with each refusal as its 416 error.
[[nodiscard]] std::expected<ByteRange, ApiError> parse_range(std::optional<std::string_view> first_range_value,
                                                             std::uint64_t size);

}  // namespace mirn::api
