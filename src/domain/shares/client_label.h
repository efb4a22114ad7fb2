#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::shares {

// A short German label for a User-Agent header, such as
// "Chrome auf Android", or the browser alone when no system is known.
std::string client_label(std::string_view user_agent);

inline constexpr std::size_t kMaxDeviceNameCharacters = 64;

// The device name that a phone sends at login, trimmed: none when absent or
// blank; invalid when longer than 64 characters or holding control or
// bidirectional formatting characters.
struct InvalidDeviceName {};
[[nodiscard]] std::expected<std::optional<std::string>, InvalidDeviceName> normalize_device_name(
    const std::optional<std::string>& value);

}  // namespace mirn::shares
