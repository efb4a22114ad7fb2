#include "service/connection/serve_connection.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "async/oneshot.h"
#include "common/clock.h"
#include "service/connection/connection_deadlines.h"
#include "service/connection/connection_error.h"
#include "service/connection/connection_limits.h"
#include "service/connection/pending_body.h"
#include "service/connection/test_io.h"
#include "support/bounded_wait.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/manual_clock.h"

namespace mirn::service {
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using asio::ip::tcp;
using boost::system::error_code;

// Answers with what it saw: method, target, peer address and the body it
// was told to read ("read:<limit>" in the target), or waits for a release.
class EchoRouter final : public Router {
 public:
  asio::awaitable<Reply> handle(IncomingRequest& request) override {
    ++requests;
    peers.push_back(request.attributes.peer.address().to_string());
    has_security = request.attributes.security != nullptr;
    std::string target{request.header.target()};
    std::string seen = std::string{request.header.method_string()} + " " + target;
    // Answered as if the connection could go on: it must close by itself.
    if (request.body.refused_framing()) co_return reply(http::status::bad_request, seen + " refused");
    if (target.starts_with("/read/")) {
      auto body = co_await request.body.read_all(std::stoull(target.substr(6)));
      if (!body) co_return reply(http::status::payload_too_large, body.error().message());
      seen += body->size() > 64 ? " bytes=" + std::to_string(body->size()) : " body=" + *body;
    }
    if (target == "/wait") {
      auto [sender, receiver] = async::make_oneshot<int>();
      release.set_value(std::move(sender));
      (void)co_await receiver.receive();
    }
    if (target == "/no-content") co_return reply(http::status::no_content, "");
    if (target == "/stream") {
      Reply streamed = reply(http::status::ok, "");
      streamed.message.content_length(9);
      streamed.stream = std::make_unique<Pieces>(std::vector<std::string>{"abc", "def", "ghi"});
      co_return streamed;
    }
    co_return reply(http::status::ok, seen);
  }

  int requests = 0;
  std::vector<std::string> peers;
  bool has_security = false;
  std::promise<async::OneshotSender<int>> release;

 private:
  class Pieces final : public ReplyStream {
   public:
    explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    [[nodiscard]] asio::awaitable<std::expected<std::span<const asio::const_buffer>, error_code>> next_pieces()
        override {
      if (next_ == pieces_.size()) co_return std::span<const asio::const_buffer>{};
      current_ = asio::buffer(pieces_[next_++]);
      co_return std::span(&current_, 1);
    }

   private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    asio::const_buffer current_;
  };

  static Reply reply(http::status status, std::string body) {
    Reply out;
    out.message.result(status);
    out.message.version(11);
    out.message.body() = std::move(body);
    return out;
  }
};

// One served connection on a runtime thread; the test thread is the client.
class ServeConnectionTest : public ::testing::Test {
 protected:
  ServeConnectionTest() {
    auto loopback = testing::admitted_loopback(io_, *limits_, clock_);
    client_.emplace(mirn::testing::HttpClient::adopt(loopback.client.release()));
    driver_.emplace(loopback.connection);
    auto executor = loopback.connection.get_executor();
    served_ = asio::co_spawn(executor,
                             serve_connection(std::move(loopback.connection), loopback.peer, router_, loopback.security,
                                              shutdown_.subscribe()),
                             asio::use_future);
    runtime_ = std::thread{[this] {
      io_.restart();
      io_.run();
    }};
  }

  ~ServeConnectionTest() override {
    client_.reset();
    shutdown_.send(true);
    // On the connection's strand, where its deadline timers live; with the
    // last holder gone they are cancelled and the runtime can end.
    asio::post(driver_->get_executor(), [this] { driver_.reset(); });
    work_.reset();
    if (!mirn::testing::eventually([this] { return io_.stopped(); }, 1ms, mirn::testing::kWaitBound)) {
      ADD_FAILURE() << "the served connection's work went on after its client had gone; stopped";
      io_.stop();
    }
    runtime_.join();
  }

  void send(std::string_view bytes) { client_->send(bytes); }

  mirn::testing::Response receive() { return client_->receive(); }

  // True when the server closed the connection; no byte may come first.
  bool server_closed() { return client_->closed_by_server(); }

  // The end of the connection's task; one that does not come fails the test.
  error_code served_result() {
    if (served_.wait_for(mirn::testing::kWaitBound) != std::future_status::ready) {
      mirn::testing::wait_expired("the end of the connection's task");
    }
    return served_.get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  ManualClock clock_;
  std::shared_ptr<ConnectionLimits> limits_ = create_connection_limits(96, 12, 24);
  std::shared_ptr<EchoRouter> router_ = std::make_shared<EchoRouter>();
  async::WatchSender<bool> shutdown_ = async::make_watch(false).first;
  std::optional<mirn::testing::HttpClient> client_;
  std::future<error_code> served_;
  // Shares the served connection's state, to move its deadlines along.
  std::optional<LimitedConnection> driver_;
  std::thread runtime_;
};

TEST_F(ServeConnectionTest, KeepsTheConnectionOpenAcrossRequestsAndAttachesPeerAndSecurity) {
  send("GET /one HTTP/1.1\r\nHost: h\r\n\r\n");
  auto first = receive();
  EXPECT_EQ(first.body(), "GET /one");
  EXPECT_TRUE(first.keep_alive());
  // Two pipelined requests in one packet.
  send("GET /two HTTP/1.1\r\nHost: h\r\n\r\nPOST /read/16 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(receive().body(), "GET /two");
  EXPECT_EQ(receive().body(), "POST /read/16 body=hello");
  EXPECT_EQ(router_->requests, 3);
  EXPECT_EQ(router_->peers.front(), "127.0.0.1");
  EXPECT_TRUE(router_->has_security);
  client_->stop_sending();
  EXPECT_TRUE(server_closed());
  EXPECT_FALSE(served_result());
}

TEST_F(ServeConnectionTest, RouteMayReadABodyLargerThanTheParsersDefaultLimit) {
  const std::string chunk(3 * 1024 * 1024, 'c');
  send("PATCH /read/8388608 HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(chunk.size()) + "\r\n\r\n");
  send(chunk);
  EXPECT_EQ(receive().body(), "PATCH /read/8388608 bytes=3145728");
}

TEST_F(ServeConnectionTest, BodyOverTheRoutesLimitIsRefusedAndEndsTheConnection) {
  send("POST /read/4 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
  auto reply = receive();
  EXPECT_EQ(reply.result(), http::status::payload_too_large);
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_TRUE(server_closed());
}

// A body the router leaves unread: the head of its request, what the client
// sends of the body, and whether the connection then serves the next request.
// With `stalled`, the client sends that part of the body only after the
// reply, once the skip has begun, and no more of it while the connection's
// clock moves on by that much.
struct UnreadBody {
  std::string_view name;
  std::string head;
  std::string body;
  bool kept;
  std::chrono::seconds stalled{0};
};

std::string unread_head(std::uint64_t length, std::string_view more = {}) {
  return "POST /ignored HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n" + std::string{more} +
         "\r\n";
}

std::vector<UnreadBody> unread_bodies() {
  return {
      {"small", unread_head(5), "hello", true},
      {"exactly the skip limit", unread_head(kUnreadBodySkipLimit), std::string(kUnreadBodySkipLimit, 'u'), true},
      // Only the header arrives; the reply must not wait for the body.
      {"one byte over the skip limit", unread_head(kUnreadBodySkipLimit + 1), "", false},
      {"large", unread_head(1'048'576), "", false},
      // The client sends the body only after "100 Continue", which a reply
      // that did not read it never sends: the skip must not wait for it,
      // and bytes the client might send anyway are not read as a request.
      {"small, held back for 100 Continue", unread_head(5, "Expect: 100-continue\r\n"), "", false},
      // The skip keeps the body's floor: a body under the skip limit that
      // stops coming ends the connection once the floor has passed, well
      // before its idle time would.
      {"small, stalled past the floor while it is skipped", unread_head(5), "he", true,
       kBodyFloorGrace + kBodyFloorWindow},
  };
}

class UnreadBodies : public ServeConnectionTest, public ::testing::WithParamInterface<UnreadBody> {};

TEST_P(UnreadBodies, AreSkippedUpToTheLimitOrCloseTheConnection) {
  const UnreadBody& unread = GetParam();
  send(unread.stalled > 0s ? unread.head : unread.head + unread.body);
  auto reply = receive();
  EXPECT_EQ(reply.body(), "POST /ignored") << "no interim reply comes first";
  EXPECT_EQ(reply.keep_alive(), unread.kept);
  if (!unread.kept) {
    EXPECT_TRUE(server_closed());
    return;
  }
  if (unread.stalled > 0s) {
    send(unread.body);
    // Once the skip has read what came, its read waits for the rest.
    ASSERT_TRUE(mirn::testing::eventually([this] { return driver_->socket().available() == 0; }, 1ms,
                                          mirn::testing::kWaitBound));
    clock_.advance(unread.stalled);
    driver_->recheck_deadlines();
    EXPECT_TRUE(server_closed());
    EXPECT_EQ(served_result(), make_error_code(ConnectionError::body_too_slow));
    return;
  }
  send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(receive().body(), "GET /after") << "the skipped body must not be read as a request";
}

INSTANTIATE_TEST_SUITE_P(ServeConnection, UnreadBodies, ::testing::ValuesIn(unread_bodies()), [](const auto& info) {
  std::string name{info.param.name};
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// The bytes after a header whose body cannot be delimited are never read
// as a request, even when the router's reply would keep the connection.
TEST_F(ServeConnectionTest, RequestWithAnUndelimitedBodyIsAnsweredOnceAndClosed) {
  send("POST /one HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\nGET /two HTTP/1.1\r\nHost: h\r\n\r\n");
  auto reply = receive();
  EXPECT_EQ(reply.body(), "POST /one refused");
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_TRUE(server_closed());
  EXPECT_EQ(router_->requests, 1);
}

// A folded field reaches the router unfolded, so the fold is found in the
// bytes as sent, whether the header arrives at once or line by line.
TEST_F(ServeConnectionTest, FoldedTransferEncodingIsFoundInTheBytesAsSent) {
  send("POST /one HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n");
  send(" chunked\r\n\r\n0\r\n\r\nGET /two HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(receive().body(), "POST /one refused");
  EXPECT_TRUE(server_closed());
  EXPECT_EQ(router_->requests, 1);
}

TEST_F(ServeConnectionTest, Http10WithoutKeepAliveIsAnsweredOnceAndClosed) {
  send("GET /old HTTP/1.0\r\n\r\n");
  EXPECT_EQ(receive().body(), "GET /old");
  EXPECT_TRUE(server_closed());
}

TEST_F(ServeConnectionTest, Http2PrefaceGetsNoReplyAndEndsWithAnError) {
  send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_TRUE(server_closed());
  EXPECT_EQ(served_result(), http::error::bad_version);
  EXPECT_EQ(router_->requests, 0);
}

TEST_F(ServeConnectionTest, NoContentReplyCarriesNoLengthAndKeepsTheConnection) {
  send("DELETE /no-content HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string head = client_->read_until("\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 204 No Content\r\n")) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "nothing follows the header";
  send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(receive().body(), "GET /after");
}

// The first request's header limit counts from the accept, so a connection
// that sends nothing holds its not-logged-in permit for 15 s, not 30 s.
TEST_F(ServeConnectionTest, ASilentConnectionEndsWhenTheHeaderLimitHasPassedSinceItsAccept) {
  clock_.advance(kRequestHeaderTimeout);
  driver_->recheck_deadlines();
  EXPECT_TRUE(server_closed());
  EXPECT_EQ(served_result(), make_error_code(ConnectionError::header_timeout));
  EXPECT_EQ(router_->requests, 0);
}

TEST_F(ServeConnectionTest, StreamedReplyArrivesWhole) {
  send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  auto reply = receive();
  EXPECT_EQ(reply.body(), "abcdefghi");
  EXPECT_TRUE(reply.keep_alive());
}

TEST_F(ServeConnectionTest, ShutdownClosesAnIdleConnectionAtOnce) {
  send("GET /one HTTP/1.1\r\nHost: h\r\n\r\n");
  receive();
  shutdown_.send(true);
  EXPECT_TRUE(server_closed());
  EXPECT_FALSE(served_result());
}

TEST_F(ServeConnectionTest, ShutdownDuringARequestFinishesItThenCloses) {
  auto released = router_->release.get_future();
  send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(released.wait_for(mirn::testing::kWaitBound), std::future_status::ready)
      << "the request never reached the router";
  auto sender = released.get();
  shutdown_.send(true);
  asio::post(io_, [&sender] { sender.send(1); });
  auto reply = receive();
  EXPECT_EQ(reply.body(), "GET /wait");
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_TRUE(server_closed());
  EXPECT_FALSE(served_result());
}

}  // namespace
}  // namespace mirn::service
