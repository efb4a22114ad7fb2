#pragma once

// Small helpers that drive an io_context from a test body: run a coroutine
// to its end, and connected loopback socket pairs.

#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/clock.h"
#include "service/connection/connection_limits.h"
#include "service/connection/limited_connection.h"
#include "service/exchange/connection_security.h"
#include "support/kept_result.h"

namespace mirn::service::testing {

// Spawns `task` on `io` and runs `io` until the task has finished; rethrows
// what it threw (see kept_result.h). A task that has not ended within the
// bound of support/bounded_wait.h is cancelled and fails the test.
// `what` names what the test waits for, in the failure.
void run_task_to_end(boost::asio::io_context& io, boost::asio::awaitable<void> task,
                     std::string_view what = "the end of the task the test runs");

// Runs `task` on `io` until it has finished and returns its result.
template <typename T>
T run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task,
           std::string_view what = "the end of the task the test runs") {
  return mirn::testing::run_kept(
      std::move(task), [&io, what](boost::asio::awaitable<void> kept) { run_task_to_end(io, std::move(kept), what); });
}

struct SocketPair {
  boost::asio::ip::tcp::socket server;
  boost::asio::ip::tcp::socket client;
};

SocketPair connected_pair(boost::asio::io_context& io);

// Both ends of a loopback connection, the server end as the run loop hands
// it on: on a strand of `io`, admitted, with a 30 s idle time and a six-hour
// lifetime on `clock`.
struct AdmittedLoopback {
  boost::asio::ip::tcp::socket client;
  boost::asio::ip::tcp::endpoint peer;
  std::shared_ptr<ConnectionSecurity> security;
  LimitedConnection connection;
};

AdmittedLoopback admitted_loopback(boost::asio::io_context& io, ConnectionLimits& limits, const Clock& clock);

}  // namespace mirn::service::testing
