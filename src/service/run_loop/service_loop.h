#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/oneshot.h"
#include "service/connection/connection_limits.h"
#include "service/exchange/router_handle.h"
#include "service/run_loop/service_duties.h"
#include "service/run_loop/service_run_options.h"
#include "service/shutdown_signal.h"

namespace mirn::service {

inline constexpr std::chrono::seconds kConnectionIdleTimeout{30};
inline constexpr std::chrono::seconds kConnectionLifetime{21'600};

// The task of one running service: accepts and admits connections, serves
// each on its own task, runs the tick and the network-and-share check, and
// stops on the shutdown signal or by itself. Every wake-up examines, in this
// order: the shutdown signal, the tick, the check's result, the listener,
// the end of a connection task. Ends normally in every case; the listener
// closes last, after the connections were told to finish (and, after the
// grace time, aborted).
boost::asio::awaitable<void> run_service_loop(boost::asio::ip::tcp::acceptor listener,
                                              std::shared_ptr<ServiceDuties> duties,
                                              std::shared_ptr<ConnectionLimits> limits, RouterHandle router,
                                              ShutdownSignal shutdown_signal, ServiceLoopTiming timing = {});

}  // namespace mirn::service
