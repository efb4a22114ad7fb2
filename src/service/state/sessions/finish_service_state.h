#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/state/service_state.h"

namespace mirn::service {

// The last clean-up of a service whose run loop has ended: every transfer
// released (as release_all_transfers), then the upload work folder and its
// owner marker checked once more in the blocking pool, so that a folder
// replaced during the run is noticed before the next start relies on it;
// last, the lock on the work folder is let go. Never fails; what goes
// wrong inside is dropped.
boost::asio::awaitable<void> finish_service_state(ServiceState& service, boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::service
