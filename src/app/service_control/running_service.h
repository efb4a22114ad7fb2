#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/state/app_state.h"
#include "service/state/service_state.h"

namespace mirn::app {

// A new reference to the running service's state, or none. Takes only the
// main lock; a service that stopped by itself still answers until its
// record is cleared.
boost::asio::awaitable<std::shared_ptr<service::ServiceState>> running_service(AppState& state);

}  // namespace mirn::app
