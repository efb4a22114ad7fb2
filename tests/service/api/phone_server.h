/*
 * Binds its acceptor during construction and starts the accept loop as a detached coroutine, so a
 * test can connect as soon as the constructor returns. Each admitted socket gets a strand, a
 * security object shared by its transport wrapper and its serving coroutine, and a subscription to
 * one shutdown signal. The destructor sends that signal, posts the acceptor's close and stops the
 * runtime before any member is destroyed.
 */
#pragma once

// A real phone-facing server on 127.0.0.1 for tests: an accept loop that
// admits connections under the connection limits and serves each with the
// given router, on runtime threads of its own.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/watch.h"
#include "common/clock.h"
#include "service/connection/connection_limits.h"
#include "service/connection/limited_connection.h"
#include "service/connection/serve_connection.h"
#include "service/exchange/connection_security.h"
#include "service/exchange/http_exchange.h"
#include "support/test_runtime.h"

namespace mirn::api::testing {

class PhoneServer {
 public:
  explicit PhoneServer(service::RouterHandle router, std::size_t threads = 2)
      : runtime_(static_cast<unsigned>(threads)),
        router_(std::move(router)),
        limits_(service::create_connection_limits(96, 12, 24)),
        acceptor_(runtime_.io(), {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
    boost::asio::co_spawn(runtime_.io(), accept_loop(), boost::asio::detached);
  }

  ~PhoneServer() {
    shutdown_.send(true);
    boost::asio::post(runtime_.io(), [this] { acceptor_.close(); });
    runtime_.stop();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }
  service::ConnectionLimits& limits() { return *limits_; }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      // The accepted socket takes this strand as its executor, so coroutines spawned on it never
      // run in parallel, even with two runtime threads.
      auto strand = boost::asio::make_strand(runtime_.io());
      auto socket = co_await acceptor_.async_accept(strand, boost::asio::use_awaitable);
      auto admitted = co_await service::admit_connection(*limits_, "ip:127.0.0.1");
      // A refused socket is closed as it goes out of scope, without a response.
      if (!admitted) continue;
      auto security = std::make_shared<service::ConnectionSecurity>("ip:127.0.0.1", limits_->authenticated,
                                                                    std::move(admitted->unauthenticated));
      // Endpoint and executor are read before the socket is moved away below.
      auto peer = socket.remote_endpoint();
      auto executor = socket.get_executor();
      auto connection =
          service::wrap_connection(std::move(socket), std::move(admitted->connection), std::move(admitted->client_key),
                                   std::chrono::seconds{30}, std::chrono::seconds{21'600}, security, clock_);
      boost::asio::co_spawn(
          executor, service::serve_connection(std::move(connection), peer, router_, security, shutdown_.subscribe()),
          boost::asio::detached);
    }
  }

  mirn::testing::TestRuntime runtime_;
  service::RouterHandle router_;
  std::shared_ptr<service::ConnectionLimits> limits_;
  boost::asio::ip::tcp::acceptor acceptor_;
  SystemClock clock_;
  // Only the sender is kept; each connection subscribes its own receiver.
  async::WatchSender<bool> shutdown_ = async::make_watch(false).first;
};

}  // namespace mirn::api::testing
