#include "service/connection/limited_connection.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "service/connection/connection_limits.h"
#include "service/connection/test_io.h"
#include "service/exchange/connection_security.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"

namespace mirn::service {
namespace {

using mirn::testing::ManualClock;
using namespace std::chrono_literals;
using boost::system::error_code;

struct Outcome {
  error_code error;
  std::size_t transferred = 0;
};

// A limited connection over a real loopback pair, on a manual clock.
class LimitedConnectionTest : public ::testing::Test {
 protected:
  explicit LimitedConnectionTest(ConnectionDeadlines::Duration idle_timeout = 30s) {
    auto pair = testing::connected_pair(io_);
    client_ = std::move(pair.client);
    auto admitted = run_task(io_, admit_connection(*limits_, "ip:127.0.0.1"));
    security_ = std::make_shared<ConnectionSecurity>("ip:127.0.0.1", limits_->authenticated,
                                                     std::move(admitted->unauthenticated));
    connection_.emplace(wrap_connection(std::move(pair.server), std::move(admitted->connection),
                                        std::move(admitted->client_key), idle_timeout, 21'600s, security_, clock_));
  }

  template <typename T>
  T run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    return testing::run_task(io, std::move(task));
  }

  void start_read(std::optional<Outcome>& outcome) {
    connection_->async_read_some(boost::asio::buffer(read_buffer_), [&outcome](error_code error, std::size_t n) {
      outcome = Outcome{error, n};
    });
  }

  Outcome read_now() {
    std::optional<Outcome> outcome;
    start_read(outcome);
    run_until(outcome);
    return *outcome;
  }

  Outcome write_now(std::string_view bytes) {
    std::optional<Outcome> outcome;
    connection_->async_write_some(boost::asio::buffer(bytes), [&outcome](error_code error, std::size_t n) {
      outcome = Outcome{error, n};
    });
    run_until(outcome);
    return *outcome;
  }

  // Moves the manual clock and lets pending operations look at it.
  void advance(std::chrono::steady_clock::duration by) {
    clock_.advance(by);
    connection_->recheck_deadlines();
    io_.restart();
    io_.poll();
  }

  // The outcome comes at once when the socket or a deadline allows it; a
  // read or write that stays pending fails the test.
  void run_until(const std::optional<Outcome>& outcome) {
    if (!mirn::testing::run_until(io_, [&outcome] { return outcome.has_value(); })) {
      mirn::testing::wait_expired("the pending read or write to end");
    }
  }

  void client_sends(std::string_view bytes) { boost::asio::write(client_, boost::asio::buffer(bytes)); }

  boost::asio::io_context io_;
  ManualClock clock_;
  std::shared_ptr<ConnectionLimits> limits_ = create_connection_limits(96, 12, 24);
  boost::asio::ip::tcp::socket client_{io_};
  std::shared_ptr<ConnectionSecurity> security_;
  std::optional<LimitedConnection> connection_;
  std::array<char, 64> read_buffer_{};
};

void expect_timeout(const Outcome& outcome, std::string_view text) {
  EXPECT_EQ(outcome.error, boost::system::errc::timed_out) << outcome.error.message();
  EXPECT_EQ(outcome.error.message(), text);
}

TEST_F(LimitedConnectionTest, WaitingReadFailsAsIdleAfterThirtySecondsWithoutTraffic) {
  ASSERT_TRUE(mark_connection_authenticated(*security_));
  std::optional<Outcome> outcome;
  start_read(outcome);
  advance(29s);
  EXPECT_FALSE(outcome) << "29 s idle is not yet idle";
  advance(1s);
  run_until(outcome);
  expect_timeout(*outcome, kConnectionIdleText);
}

TEST_F(LimitedConnectionTest, TrafficTheOtherWayKeepsAWaitingReadAlive) {
  ASSERT_TRUE(mark_connection_authenticated(*security_));
  std::optional<Outcome> outcome;
  start_read(outcome);
  for (int i = 0; i < 5; ++i) {
    advance(20s);
    ASSERT_EQ(write_now("chunk").transferred, 5u);
  }
  advance(29s);
  EXPECT_FALSE(outcome) << "100 s of downloading must not fail the waiting read";
  advance(1s);
  run_until(outcome);
  expect_timeout(*outcome, kConnectionIdleText);
}

TEST_F(LimitedConnectionTest, NotLoggedInConnectionEndsThirtySecondsAfterWrappingEvenWhileBytesFlow) {
  advance(20s);
  client_sends("GET / HTTP/1.1\r\n");
  EXPECT_EQ(read_now().transferred, 16u);
  advance(10s);
  client_sends("more");
  expect_timeout(read_now(), kConnectionLifetimeText);
  expect_timeout(write_now("x"), kConnectionLifetimeText);
  EXPECT_EQ(connection_->flush(), boost::system::errc::timed_out);
}

TEST_F(LimitedConnectionTest, WaitingReadWakesAtTheNotLoggedInDeadline) {
  advance(10s);
  client_sends("x");
  EXPECT_EQ(read_now().transferred, 1u);
  std::optional<Outcome> outcome;
  start_read(outcome);
  advance(20s);
  run_until(outcome);
  expect_timeout(*outcome, kConnectionLifetimeText);
}

TEST_F(LimitedConnectionTest, LoggedInConnectionOutlivesThirtySecondsButNotItsLifetime) {
  ASSERT_TRUE(mark_connection_authenticated(*security_));
  // 1,199 steps of 18 s reach 21,582 s, with traffic well inside the idle time.
  for (int i = 0; i < 1199; ++i) {
    if (i % 60 == 0) {
      EXPECT_FALSE(connection_->flush()) << "after " << i * 18 << " s";
    }
    clock_.advance(18s);
    client_sends("k");
    ASSERT_EQ(read_now().transferred, 1u) << "after " << (i + 1) * 18 << " s";
  }
  clock_.advance(18s);
  EXPECT_EQ(connection_->flush(), boost::system::errc::timed_out);
  client_sends("k");
  expect_timeout(read_now(), kConnectionLifetimeText);
  expect_timeout(write_now("x"), kConnectionLifetimeText);
}

TEST_F(LimitedConnectionTest, StalledWriteFailsAsIdleAndEndOfStreamMovesNoDeadline) {
  ASSERT_TRUE(mark_connection_authenticated(*security_));
  connection_->socket().set_option(boost::asio::socket_base::send_buffer_size(4096));
  client_.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  // Fill the path until a write can no longer proceed: the client reads
  // nothing. Both buffers hold a few blocks at most.
  const std::string block(64 * 1024, 'b');
  std::optional<Outcome> stalled;
  for (int blocks = 0;; ++blocks) {
    ASSERT_LT(blocks, 1000) << "64 MB went out and no write stalled";
    stalled.reset();
    connection_->async_write_some(boost::asio::buffer(block), [&stalled](error_code error, std::size_t n) {
      stalled = Outcome{error, n};
    });
    io_.restart();
    io_.poll();
    if (!stalled) break;
    ASSERT_FALSE(stalled->error);
  }
  clock_.advance(20s);
  client_.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  const auto end = read_now();
  EXPECT_EQ(end.error, boost::asio::error::eof) << end.error.message();
  EXPECT_EQ(end.transferred, 0u);

  advance(9s);
  EXPECT_FALSE(stalled);
  advance(1s);
  run_until(stalled);
  expect_timeout(*stalled, kConnectionIdleText);
}

// Without an idle time every timer wait is due at once, so the runtime's own
// timer decides, not a recheck.
class ZeroIdleConnectionTest : public LimitedConnectionTest {
 protected:
  ZeroIdleConnectionTest() : LimitedConnectionTest(0s) {}
};

// An operation keeps a wait that is still outstanding instead of starting its
// own; a wait that ended while nothing was pending must not keep a later
// operation from being woken.
TEST_F(ZeroIdleConnectionTest, AWaitThatEndedWithNothingPendingIsStartedAgain) {
  ASSERT_TRUE(mark_connection_authenticated(*security_));
  for (int round = 0; round < 3; ++round) {
    client_sends("kw");
    ASSERT_EQ(read_now().transferred, 2u) << "bytes already there are read before any wait ends";
    ASSERT_EQ(write_now("x").transferred, 1u);
    io_.restart();
    io_.poll();
    expect_timeout(read_now(), kConnectionIdleText);
  }
}

// The first request's header limit runs from the accept: a connection that
// sends nothing ends after 15 s, well before the not-logged-in limit.
TEST_F(LimitedConnectionTest, FirstHeaderLimitCountsFromTheAccept) {
  connection_->start_header_limit(LimitedConnection::HeaderLimitStart::accept);
  std::optional<Outcome> outcome;
  start_read(outcome);
  advance(14'900ms);
  EXPECT_FALSE(outcome) << "14.9 s after the accept the header may still come";
  advance(100ms);
  run_until(outcome);
  expect_timeout(*outcome, kConnectionHeaderTimeoutText);
  client_sends("GET / HTTP/1.1\r\n");
  expect_timeout(read_now(), kConnectionHeaderTimeoutText);
  EXPECT_FALSE(write_now("x").error) << "the header limit binds reads only";
}

TEST_F(LimitedConnectionTest, LaterHeaderLimitCountsFromItsStartAndEndsWhenTheHeaderIsIn) {
  ASSERT_TRUE(mark_connection_authenticated(*security_));
  advance(20s);
  client_sends("G");
  ASSERT_EQ(read_now().transferred, 1u);
  connection_->start_header_limit(LimitedConnection::HeaderLimitStart::now);
  advance(14'900ms);
  client_sends("ET / HTTP/1.1\r\n");
  EXPECT_EQ(read_now().transferred, 15u) << "14.9 s after its start";
  std::optional<Outcome> outcome;
  start_read(outcome);
  advance(100ms);
  run_until(outcome);
  expect_timeout(*outcome, kConnectionHeaderTimeoutText);

  // Once the header is in, only the idle time binds the read.
  connection_->end_header_limit();
  advance(29s);
  client_sends("body");
  EXPECT_EQ(read_now().transferred, 4u);
}

TEST_F(LimitedConnectionTest, PermitsReturnWhenTheConnectionIsDropped) {
  EXPECT_EQ(limits_->total->available_permits(), 95u);
  connection_.reset();
  EXPECT_EQ(limits_->total->available_permits(), 96u);
  EXPECT_EQ(run_task(io_, admit_connection(*limits_, "ip:127.0.0.1")).has_value(), true);
}

}  // namespace
}  // namespace mirn::service
