#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/connection/connection_limits.h"
#include "service/exchange/router_handle.h"
#include "service/run_loop/network_check.h"
#include "service/run_loop/service_loop.h"
#include "service/run_loop/service_run_options.h"

namespace mirn::service {

struct ServiceState;

// The task of one running transfer service over its state: the run loop of
// service_loop.h with the real sweeps, idle stop, network-and-share check,
// client keys, stop reasons and announcements. Blocking work runs on
// `blocking_pool`. Ends normally in every case; why the service stopped by
// itself is left in the state's stop reason.
boost::asio::awaitable<void> run_service(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<ServiceState> state,
                                         std::shared_ptr<ConnectionLimits> limits, RouterHandle router,
                                         ShutdownSignal shutdown_signal, boost::asio::any_io_executor blocking_pool,
                                         ServiceRunOptions options = {});

}  // namespace mirn::service
