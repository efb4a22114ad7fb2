#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/state/service_state.h"

namespace mirn::service {

// Run once by the desktop side after the run loop has ended: every
// download is told to stop, every incomplete upload is cancelled and its
// partial file deleted before this returns, every cursor is dropped, and
// every download still registered is recorded as cancelled with 0 bytes (a
// body that ends later still records its own end).
boost::asio::awaitable<void> release_all_transfers(ServiceState& service, boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::service
