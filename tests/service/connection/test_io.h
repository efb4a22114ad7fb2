#pragma once

// Small helpers that drive an io_context from a test body: run a coroutine
// to its end, and connected loopback socket pairs.

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "common/clock.h"
#include "service/connection/connection_limits.h"
#include "service/connection/limited_connection.h"
#include "service/exchange/connection_security.h"

namespace mirn::service::testing {

// Runs `task` on `io` until it has finished and returns its result.
template <typename T>
T run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  while (future.wait_for(std::chrono::seconds{0}) != std::future_status::ready) io.run_one();
  return future.get();
}

struct SocketPair {
  boost::asio::ip::tcp::socket server;
  boost::asio::ip::tcp::socket client;
};

inline SocketPair connected_pair(boost::asio::io_context& io) {
  using boost::asio::ip::tcp;
  tcp::acceptor acceptor{io, tcp::endpoint{boost::asio::ip::make_address_v4("127.0.0.1"), 0}};
  tcp::socket client{io};
  // A signal with a handler (a fuzzer's own timer) can interrupt a connect
  // that waits for the handshake, which then goes on in the kernel: a
  // connect again waits for it, or finds the socket connected.
  boost::system::error_code error;
  do {
    client.connect(acceptor.local_endpoint(), error);
  } while (error == boost::asio::error::interrupted || error == boost::asio::error::already_started);
  if (error && error != boost::asio::error::already_connected) throw boost::system::system_error(error, "connect");
  tcp::socket server = acceptor.accept();
  return {std::move(server), std::move(client)};
}

// Both ends of a loopback connection, the server end as the run loop hands
// it on: on a strand of `io`, admitted, with a 30 s idle time and a six-hour
// lifetime on `clock`.
struct AdmittedLoopback {
  boost::asio::ip::tcp::socket client;
  boost::asio::ip::tcp::endpoint peer;
  std::shared_ptr<ConnectionSecurity> security;
  LimitedConnection connection;
};

inline AdmittedLoopback admitted_loopback(boost::asio::io_context& io, ConnectionLimits& limits, const Clock& clock) {
  using namespace std::chrono_literals;
  auto pair = connected_pair(io);
  boost::asio::ip::tcp::socket server{boost::asio::make_strand(io)};
  server.assign(boost::asio::ip::tcp::v4(), pair.server.release());
  auto admitted = run_task(io, admit_connection(limits, "ip:127.0.0.1"));
  auto security =
      std::make_shared<ConnectionSecurity>("ip:127.0.0.1", limits.authenticated, std::move(admitted->unauthenticated));
  auto peer = server.remote_endpoint();
  auto connection = wrap_connection(std::move(server), std::move(admitted->connection), std::move(admitted->client_key),
                                    30s, 21'600s, security, clock);
  return {std::move(pair.client), peer, std::move(security), std::move(connection)};
}

}  // namespace mirn::service::testing
