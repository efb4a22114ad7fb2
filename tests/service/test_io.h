#pragma once

// Small helpers that drive an io_context from a test body: run a coroutine
// to its end, and connected loopback socket pairs.

#include <chrono>
#include <future>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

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
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return {std::move(server), std::move(client)};
}

}  // namespace mirn::service::testing
