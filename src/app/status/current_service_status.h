#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "app/state/app_state.h"
#include "service/state/service_state.h"

namespace mirn::app {

// How long a status read waits for the lifecycle lock before it answers
// from the last status it read: a firewall configuration holds the lock
// while a person answers the administrator dialog. Holders that take the
// lock briefly (a save, a start) are still waited for.
inline constexpr std::chrono::milliseconds kStatusReadLifecycleWait{250};

// The status the window shows. Notices a service that ended by itself:
// takes its record out, finishes its clean-up, keeps its stop reason (not
// the idle stop's) and clears the running flag. Holds the lifecycle lock
// throughout. When that lock stays taken for kStatusReadLifecycleWait, the
// answer is the status the last read gave. Never fails.
boost::asio::awaitable<service::ServiceStatus> current_service_status(AppState& state);

// The reaping step alone, for callers that already hold the lifecycle lock.
boost::asio::awaitable<void> reap_finished_service(AppState& state);

}  // namespace mirn::app
