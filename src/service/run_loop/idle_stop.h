#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"

namespace mirn::service {

struct ServiceState;

// Whether the whole seconds from the last phone activity to `now` reach the
// idle time of `minutes`; none never does.
bool idle_time_elapsed(std::optional<std::uint32_t> minutes, MonotonicTime now, MonotonicTime last_activity);

// The tick's idle rule: an idle time is set, no transfer is active, and the
// last phone activity lies at least that long back on the monotonic clock,
// so that a step of the wall clock moves nothing.
boost::asio::awaitable<bool> idle_stop_due(ServiceState& state);

}  // namespace mirn::service
