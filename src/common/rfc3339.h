#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirn {

// UTC RFC 3339 text: date, "T", time to the second, a fraction only when the
// sub-second part is not zero (3, 6 or 9 digits, the fewest that are exact),
// and "+00:00".
std::string format_rfc3339(std::chrono::system_clock::time_point time);

// True when `text` is a valid RFC 3339 date-time.
bool is_valid_rfc3339(std::string_view text) noexcept;

}  // namespace mirn
