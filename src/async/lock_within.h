#pragma once

// A wait for an asynchronous lock that gives up after a time: for readers
// that would rather answer from what they already know than wait behind a
// long holder.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/guarded.h"

namespace mirn::async {

// The lock when it is handed over within `limit`; none after that, and the
// wait is withdrawn (a lock handed over at the same moment is let go again).
boost::asio::awaitable<std::optional<RankedGuard>> lock_within(RankedMutex& mutex,
                                                               std::chrono::steady_clock::duration limit);

}  // namespace mirn::async
