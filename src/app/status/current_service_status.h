#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/state/app_state.h"
#include "service/state/service_state.h"

namespace mirn::app {

// The status the window shows. Notices a service that ended by itself:
// takes its record out, finishes its clean-up, keeps its stop reason (not
// the idle stop's) and clears the running flag. Holds the lifecycle lock
// throughout. Never fails.
boost::asio::awaitable<service::ServiceStatus> current_service_status(AppState& state);

// The reaping step alone, for callers that already hold the lifecycle lock.
boost::asio::awaitable<void> reap_finished_service(AppState& state);

}  // namespace mirn::app
