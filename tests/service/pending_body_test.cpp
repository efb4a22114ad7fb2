#include "service/pending_body.h"

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "service/connection_limits.h"
#include "service/test_io.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using asio::ip::tcp;

// Bytes that differ from their neighbours, so that a body shifted, cut or
// filled from the wrong place does not compare equal.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

std::string post_header(std::size_t length) {
  return "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

const std::string next_request = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";

// What the server side saw of one request.
struct Seen {
  std::expected<void, boost::system::error_code> read;
  std::string body;
  const char* memory = nullptr;  // where the body ended up
  bool usable = false;           // the connection may serve another request
  std::string next_target;       // the request after the body, when one came
};

// The server end of a loopback connection with the connection's deadlines
// and permits; the client end is a plain socket on the same io_context.
class PendingBodyTest : public ::testing::Test {
 protected:
  PendingBodyTest() {
    auto loopback = testing::admitted_loopback(io_, *limits_, clock_);
    client_ = std::move(loopback.client);
    connection_.emplace(std::move(loopback.connection));
  }

  // Sends `bytes` from the client while the server side reads; with
  // `then_close` the client stops sending after them.
  void send_later(std::string bytes, bool then_close = false) {
    asio::co_spawn(
        io_,
        [this, bytes = std::move(bytes), then_close]() -> asio::awaitable<void> {
          co_await asio::async_write(client_, asio::buffer(bytes), asio::use_awaitable);
          if (then_close) client_.shutdown(tcp::socket::shutdown_send);
        },
        asio::detached);
  }

  // Reads one request's header, then sends `after_header` from the client,
  // then reads the body into `body` (which may hold memory to reuse) and,
  // when that worked, the header of the request behind it.
  Seen serve(std::string sent_first, std::string after_header, std::string body = {},
             std::uint64_t limit = 16 * 1024 * 1024) {
    send_later(std::move(sent_first));
    return testing::run_task(io_, read_request(std::move(after_header), std::move(body), limit));
  }

  // The client sends `sent` and then stops sending.
  Seen serve_cut_off(std::string sent) {
    send_later(std::move(sent), true);
    return testing::run_task(io_, read_request({}, {}, 16 * 1024 * 1024));
  }

  asio::awaitable<Seen> read_request(std::string after_header, std::string body, std::uint64_t limit) {
    HeaderParser parser;
    parser.body_limit(boost::none);
    co_await http::async_read_header(*connection_, buffer_, parser, asio::use_awaitable);
    if (!after_header.empty()) send_later(std::move(after_header));
    PendingBody pending{*connection_, buffer_, parser};
    Seen seen;
    seen.read = co_await pending.read_all_into(body, limit);
    seen.memory = body.data();
    seen.body = std::move(body);
    seen.usable = pending.leaves_connection_usable();
    if (seen.read) {
      HeaderParser next;
      co_await http::async_read_header(*connection_, buffer_, next, asio::use_awaitable);
      seen.next_target = std::string{next.get().target()};
    }
    co_return seen;
  }

  asio::io_context io_;
  ManualClock clock_;
  std::shared_ptr<ConnectionLimits> limits_ = create_connection_limits(96, 12, 24);
  tcp::socket client_{io_};
  std::optional<LimitedConnection> connection_;
  boost::beast::flat_buffer buffer_;
};

// A declared length is read straight into the body: whatever part of it
// came with the header, then the rest from the socket, and not one byte of
// the request behind it.
TEST_F(PendingBodyTest, DeclaredLengthArrivesWholeAndLeavesTheNextRequestBuffered) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t with_header;  // body bytes sent together with the header
  };
  const Case cases[] = {
      {"short body beside its header", 20, 20},
      {"body only after the header was read", 4097, 0},
      {"several MiB, split", 3 * 1024 * 1024 + 7, 1000},
  };
  for (const auto& c : cases) {
    const std::string body = pattern(c.length);
    const std::string head = post_header(c.length) + body.substr(0, c.with_header);
    const std::string rest = body.substr(c.with_header) + next_request;
    auto seen = serve(head, rest);
    ASSERT_TRUE(seen.read) << c.name << ": " << seen.read.error().message();
    EXPECT_EQ(seen.body.size(), c.length) << c.name;
    EXPECT_TRUE(seen.body == body) << c.name;
    EXPECT_TRUE(seen.usable) << c.name;
    EXPECT_EQ(seen.next_target, "/next") << c.name;
  }
}

TEST_F(PendingBodyTest, BodyReusesTheMemoryItIsGivenWhenLargeEnough) {
  std::string kept;
  kept.reserve(64 * 1024);
  const char* memory = kept.data();
  const std::string body = pattern(5000);
  auto seen = serve(post_header(body.size()), body + next_request, std::move(kept));
  ASSERT_TRUE(seen.read);
  EXPECT_EQ(seen.memory, memory);
  EXPECT_TRUE(seen.body == body);

  // Too small to hold the body: replaced, and the body still whole.
  std::string small = "left over";
  const std::string larger = pattern(70 * 1024);
  auto replaced = serve(post_header(larger.size()) + larger + next_request, "", std::move(small));
  ASSERT_TRUE(replaced.read);
  EXPECT_TRUE(replaced.body == larger);
}

TEST_F(PendingBodyTest, ClientThatStopsMidBodyFailsTheReadAndEndsTheConnection) {
  auto seen = serve_cut_off(post_header(100) + std::string(40, 'x'));
  ASSERT_FALSE(seen.read);
  EXPECT_EQ(seen.read.error(), http::error::partial_message);
  EXPECT_FALSE(seen.usable);
}

TEST_F(PendingBodyTest, ChunkedBodyIsReadUnderTheLimitItIsGiven) {
  const std::string chunked =
      "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  auto seen = serve(chunked + next_request, "");
  ASSERT_TRUE(seen.read) << seen.read.error().message();
  EXPECT_EQ(seen.body, "hello world");
  EXPECT_EQ(seen.next_target, "/next");

  auto refused = serve(chunked, "", {}, 10);
  ASSERT_FALSE(refused.read);
  EXPECT_EQ(refused.read.error(), http::error::body_limit);
  EXPECT_FALSE(refused.usable);
}

}  // namespace
}  // namespace mirn::service
