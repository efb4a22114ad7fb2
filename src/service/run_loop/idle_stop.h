#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace mirn::service {

struct ServiceState;

// Whether `idle_seconds` since the last phone activity reach the idle time
// of `minutes`; none never does. A negative span (the wall clock went back)
// never does either.
bool idle_time_elapsed(std::optional<std::uint32_t> minutes, std::int64_t now_unix, std::int64_t last_activity_unix);

// The tick's idle rule: an idle time is set, no transfer is active, and the
// last phone activity lies at least that long back on the wall clock.
boost::asio::awaitable<bool> idle_stop_due(ServiceState& state);

}  // namespace mirn::service
