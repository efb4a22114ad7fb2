#pragma once

#include <cstdint>
#include <string>

namespace mirn::api {

// The modifiedAt text of a listing entry: UTC RFC 3339 with "+00:00", a
// fraction only when not zero (3, 6 or 9 digits, the fewest that are exact),
// and a year outside 0 to 9999 with an explicit sign and at least four
// digits. Takes the raw file time, whose range is wider than a time_point's.
std::string format_modified_at(std::int64_t unix_seconds, std::uint32_t nanoseconds);

}  // namespace mirn::api
