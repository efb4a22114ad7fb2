// The HTTP request head as a connection reads it: the input arrives on a
// real loopback connection served by serve_connection, then the client
// stops sending. The connection must end (a hang is a libFuzzer time-out),
// the router sees only HTTP/1.0 and 1.1 requests, and every request it saw
// got exactly one complete reply on the wire. Requests whose target starts
// with "/read" have their body read (up to 1 KiB); others leave it unread,
// so skipping and refusing bodies are both exercised. After a request whose
// Transfer-Encoding leaves its body's end unknown, no further request on
// the connection may reach the router.

#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "async/watch.h"
#include "common/clock.h"
#include "fuzz/fuzz_check.h"
#include "service/connection/connection_limits.h"
#include "service/connection/serve_connection.h"
#include "service/connection/test_io.h"
#include "support/manual_clock.h"

using mirn::fuzz::check;
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace service = mirn::service;

namespace {

class CountingRouter final : public service::Router {
 public:
  asio::awaitable<service::Reply> handle(service::IncomingRequest& request) override {
    ++requests;
    const unsigned version = request.header.version();
    check(version == 10 || version == 11, "the router sees only HTTP/1.0 and 1.1");
    check(!refused_framing, "nothing after a body of unknown end is read as a request");
    refused_framing = request.body.refused_framing().has_value();
    service::Reply reply;
    reply.message.version(11);
    reply.message.result(http::status::ok);
    if (request.header.target().starts_with("/read")) {
      auto body = co_await request.body.read_all(1024);
      if (!body) reply.message.result(http::status::payload_too_large);
      if (body) reply.message.body() = std::to_string(body->size());
    }
    co_return reply;
  }

  int requests = 0;
  bool refused_framing = false;
};

// A manual clock: no deadline passes while one input is served, so every
// run of an input takes the same path.
struct Runtime {
  asio::io_context io;
  mirn::testing::ManualClock clock;
  std::shared_ptr<service::ConnectionLimits> limits = service::create_connection_limits(96, 12, 24);
};

int replies_in(const std::string& wire) {
  boost::beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(wire.size()), asio::buffer(wire)));
  int count = 0;
  while (buffer.size() > 0) {
    // Replies to HEAD would need the request to be read; the router's
    // replies always carry their length, so each parses on its own.
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    boost::system::error_code error;
    const std::size_t used = parser.put(buffer.data(), error);
    check(!error && parser.is_done(), "every reply on the wire is complete");
    buffer.consume(used);
    ++count;
  }
  return count;
}

}  // namespace

MIRN_FUZZ_TARGET {
  static Runtime runtime;
  auto router = std::make_shared<CountingRouter>();
  auto [shutdown_sender, shutdown_receiver] = mirn::async::make_watch(false);
  auto loopback = service::testing::admitted_loopback(runtime.io, *runtime.limits, runtime.clock);
  auto served = asio::co_spawn(loopback.connection.get_executor(),
                               service::serve_connection(std::move(loopback.connection), loopback.peer, router,
                                                         loopback.security, std::move(shutdown_receiver)),
                               asio::use_future);

  asio::write(loopback.client, asio::buffer(data, size));
  loopback.client.shutdown(asio::ip::tcp::socket::shutdown_send);
  runtime.io.restart();
  while (served.wait_for(std::chrono::seconds{0}) != std::future_status::ready) runtime.io.run_one();
  (void)served.get();

  std::string wire;
  boost::system::error_code error;
  // The fuzzer's timer signal may interrupt a read that waits; it goes on
  // after what it had appended.
  do {
    asio::read(loopback.client, asio::dynamic_buffer(wire), error);
  } while (error == asio::error::interrupted);
  check(error == asio::error::eof || error == asio::error::connection_reset, "the connection was closed");
  if (error == asio::error::eof) check(replies_in(wire) == router->requests, "every request got one reply");
  return 0;
}
