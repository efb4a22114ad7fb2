#pragma once

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/command_errors/command_error.h"
#include "app/state/app_state.h"
#include "service/state/service_state.h"

namespace mirn::app {

// A new reference to the running service's state, or none. Takes only the
// main lock; a service that stopped by itself still answers until its
// record is cleared.
boost::asio::awaitable<std::shared_ptr<service::ServiceState>> running_service_state(AppState& state);

// The service a command acts on, or SERVICE_NOT_RUNNING. A service whose
// run loop has ended by itself is reaped first, as the status read does, so
// that no command hands out a code for, or answers about, a dead service.
// Only that reaping waits for the lifecycle lock; a live service is
// answered under the main lock alone.
[[nodiscard]] boost::asio::awaitable<std::expected<std::shared_ptr<service::ServiceState>, CommandError>>
require_running_service(AppState& state);

}  // namespace mirn::app
