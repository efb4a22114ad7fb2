#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "service/api/common/api_error.h"

namespace mirn::api {

// The chunk's start offset as sent: an optional "+", then one or more
// decimal digits and nothing else, within 64 bits. Leading zeros are fine.
std::optional<std::uint64_t> parse_upload_offset(std::string_view text) noexcept;

// The parsed offset of the first "upload-offset" header (none when absent),
// or OFFSET_MISSING.
[[nodiscard]] std::expected<std::uint64_t, ApiError> offset_missing_error(std::optional<std::uint64_t> offset);

// The first "upload-offset" value when it holds only visible ASCII and
// tabs, parsed; none when it is absent, not ASCII or not a number.
std::optional<std::uint64_t> upload_offset_of(std::optional<std::string_view> first_header_value) noexcept;

}  // namespace mirn::api
