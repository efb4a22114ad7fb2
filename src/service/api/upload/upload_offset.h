#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirn::api {

// The chunk's start offset as sent: an optional "+", then one or more
// decimal digits and nothing else, within 64 bits. Leading zeros are fine.
std::optional<std::uint64_t> parse_upload_offset(std::string_view text) noexcept;

// The first "upload-offset" value when it holds only visible ASCII and
// tabs, parsed; none when it is absent, not ASCII or not a number.
std::optional<std::uint64_t> upload_offset_of(std::optional<std::string_view> first_header_value) noexcept;

}  // namespace mirn::api
