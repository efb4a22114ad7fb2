#pragma once

// A real phone-facing server on 127.0.0.1 for tests: an accept loop that
// admits connections under the connection limits and serves each with the
// given router, on runtime threads of its own; and a blocking HTTP client.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "async/watch.h"
#include "common/clock.h"
#include "service/connection_limits.h"
#include "service/exchange/connection_security.h"
#include "service/exchange/http_exchange.h"
#include "service/limited_connection.h"
#include "service/serve_connection.h"

namespace mirn::api::testing {

class PhoneServer {
 public:
  explicit PhoneServer(service::RouterHandle router, std::size_t threads = 2)
      : router_(std::move(router)),
        limits_(service::create_connection_limits(96, 12, 24)),
        acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    for (std::size_t i = 0; i < threads; ++i) runtime_.emplace_back([this] { io_.run(); });
  }

  ~PhoneServer() {
    shutdown_.send(true);
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    for (auto& thread : runtime_) thread.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }
  service::ConnectionLimits& limits() { return *limits_; }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::make_strand(io_), boost::asio::use_awaitable);
      auto admitted = co_await service::admit_connection(*limits_, "ip:127.0.0.1");
      if (!admitted) continue;
      auto security = std::make_shared<service::ConnectionSecurity>("ip:127.0.0.1", limits_->authenticated,
                                                                    std::move(admitted->unauthenticated));
      auto peer = socket.remote_endpoint();
      auto executor = socket.get_executor();
      auto connection = service::wrap_connection(std::move(socket), std::move(admitted->connection),
                                                 std::move(admitted->client_key), std::chrono::seconds{30},
                                                 std::chrono::seconds{21'600}, security, clock_);
      boost::asio::co_spawn(executor,
                            service::serve_connection(std::move(connection), peer, router_, security,
                                                      shutdown_.subscribe()),
                            boost::asio::detached);
    }
  }

  boost::asio::io_context io_;
  service::RouterHandle router_;
  std::shared_ptr<service::ConnectionLimits> limits_;
  boost::asio::ip::tcp::acceptor acceptor_;
  SystemClock clock_;
  async::WatchSender<bool> shutdown_ = async::make_watch(false).first;
  std::vector<std::thread> runtime_;
};

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// One blocking client connection.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void send(std::string_view raw) { boost::asio::write(socket_, boost::asio::buffer(raw.data(), raw.size())); }

  // The next response; `head` skips the body a HEAD reply announces.
  Response receive(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    boost::beast::http::read(socket_, buffer_, parser);
    return parser.release();
  }

  Response exchange(std::string_view raw, bool head = false) {
    send(raw);
    return receive(head);
  }

  // True when the server closed the connection (no further byte arrives).
  bool closed_by_server() {
    boost::system::error_code error;
    char byte;
    if (buffer_.size() > 0) return false;
    socket_.read_some(boost::asio::buffer(&byte, 1), error);
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace mirn::api::testing
