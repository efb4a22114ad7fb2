#include "service/connection/pending_body.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <gtest/gtest.h>

#include "common/clock.h"
#include "service/connection/connection_error.h"
#include "service/connection/connection_limits.h"
#include "service/connection/test_io.h"
#include "support/manual_clock.h"

namespace mirn::service {
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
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

const std::string kNextRequest = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";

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
    return testing::run_task(io_, read_request(std::move(after_header), std::move(body), limit),
                             "the body's read and the next request's header");
  }

  // The client sends `sent` and then stops sending.
  Seen serve_cut_off(std::string sent) {
    send_later(std::move(sent), true);
    return testing::run_task(io_, read_request({}, {}, 16 * 1024 * 1024), "the body's read to fail");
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

  // As read_request, but the body in pieces of `piece` bytes, stopping
  // after `max_pieces` of them.
  asio::awaitable<Seen> read_request_in_pieces(std::size_t piece, std::uint64_t limit,
                                               std::size_t max_pieces = SIZE_MAX) {
    HeaderParser parser;
    parser.body_limit(boost::none);
    co_await http::async_read_header(*connection_, buffer_, parser, asio::use_awaitable);
    PendingBody pending{*connection_, buffer_, parser};
    Seen seen;
    std::string into(piece, '\0');
    for (std::size_t pieces = 0; pieces < max_pieces; ++pieces) {
      auto read = co_await pending.read_piece(std::span(into), limit);
      if (!read) {
        seen.read = std::unexpected(read.error());
        break;
      }
      if (*read == 0) break;
      seen.body.append(into.data(), *read);
    }
    seen.usable = pending.leaves_connection_usable();
    if (seen.read && seen.usable) {
      HeaderParser next;
      co_await http::async_read_header(*connection_, buffer_, next, asio::use_awaitable);
      seen.next_target = std::string{next.get().target()};
    }
    co_return seen;
  }

  Seen serve_in_pieces(std::string sent, std::size_t piece, std::uint64_t limit = 16 * 1024 * 1024,
                       std::size_t max_pieces = SIZE_MAX, bool then_close = false) {
    send_later(std::move(sent), then_close);
    return testing::run_task(io_, read_request_in_pieces(piece, limit, max_pieces),
                             "the body's read in pieces and the next request's header");
  }

  // Once the body's read has begun: moves the connection's clock by `by`,
  // then sends `bytes`.
  void later_move_clock_then_send(std::chrono::milliseconds by, std::string bytes) {
    asio::co_spawn(io_, move_clock_then_send(by, std::move(bytes)), asio::detached);
  }

  // The same, awaited beside the read.
  asio::awaitable<void> move_clock_then_send(std::chrono::milliseconds by, std::string bytes) {
    asio::steady_timer settle{io_, 50ms};
    co_await settle.async_wait(asio::use_awaitable);
    clock_.advance(by);
    co_await asio::async_write(client_, asio::buffer(bytes), asio::use_awaitable);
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
    const std::string rest = body.substr(c.with_header) + kNextRequest;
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
  auto seen = serve(post_header(body.size()), body + kNextRequest, std::move(kept));
  ASSERT_TRUE(seen.read);
  EXPECT_EQ(seen.memory, memory);
  EXPECT_TRUE(seen.body == body);

  // Too small to hold the body: replaced, and the body still whole.
  std::string small = "left over";
  const std::string larger = pattern(70 * 1024);
  auto replaced = serve(post_header(larger.size()) + larger + kNextRequest, "", std::move(small));
  ASSERT_TRUE(replaced.read);
  EXPECT_TRUE(replaced.body == larger);
}

TEST_F(PendingBodyTest, ClientThatStopsMidBodyFailsTheReadAndEndsTheConnection) {
  auto seen = serve_cut_off(post_header(100) + std::string(40, 'x'));
  ASSERT_FALSE(seen.read);
  EXPECT_EQ(seen.read.error(), http::error::partial_message);
  EXPECT_FALSE(seen.usable);
}

// A body handled while it arrives gets every byte once, in order, in
// pieces as large as asked for, and not one byte of the request behind it.
TEST_F(PendingBodyTest, DeclaredLengthArrivesInPiecesAndLeavesTheNextRequestBuffered) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t piece;
  };
  const Case cases[] = {
      {"smaller than one piece", 20, 4096},
      {"pieces that do not divide it", 3 * 1024 * 1024 + 7, 1'048'576},
      {"exactly two pieces", 8192, 4096},
      {"no body", 0, 4096},
  };
  for (const auto& c : cases) {
    const std::string body = pattern(c.length);
    auto seen = serve_in_pieces(post_header(c.length) + body + kNextRequest, c.piece);
    ASSERT_TRUE(seen.read) << c.name << ": " << seen.read.error().message();
    EXPECT_EQ(seen.body.size(), c.length) << c.name;
    EXPECT_TRUE(seen.body == body) << c.name;
    EXPECT_TRUE(seen.usable) << c.name;
    EXPECT_EQ(seen.next_target, "/next") << c.name;
  }
}

TEST_F(PendingBodyTest, PiecesThatStopBeforeTheEndLeaveTheConnectionUnusable) {
  const std::string body = pattern(10'000);

  auto half_read = serve_in_pieces(post_header(body.size()) + body, 4096, 16 * 1024 * 1024, 1);
  ASSERT_TRUE(half_read.read);
  EXPECT_EQ(half_read.body, body.substr(0, 4096));
  EXPECT_FALSE(half_read.usable) << "the rest of the body would be taken for the next request";
}

TEST_F(PendingBodyTest, PiecesOfABodyThatEndsEarlyOrIsTooLargeFail) {
  // Only the header is sent: the refusal needs no body byte.
  auto too_large = serve_in_pieces(post_header(11), 4, 10);
  ASSERT_FALSE(too_large.read);
  EXPECT_EQ(too_large.read.error(), http::error::body_limit);
  EXPECT_FALSE(too_large.usable);

  auto cut_off = serve_in_pieces(post_header(100) + std::string(40, 'x'), 64, 16 * 1024 * 1024, SIZE_MAX, true);
  ASSERT_FALSE(cut_off.read);
  EXPECT_EQ(cut_off.read.error(), http::error::partial_message);
  EXPECT_TRUE(cut_off.body.empty()) << "a piece that could not be filled is not handed out";
  EXPECT_FALSE(cut_off.usable);
}

TEST_F(PendingBodyTest, ChunkedBodyIsReadUnderTheLimitItIsGiven) {
  const std::string chunked =
      "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  auto seen = serve(chunked + kNextRequest, "");
  ASSERT_TRUE(seen.read) << seen.read.error().message();
  EXPECT_EQ(seen.body, "hello world");
  EXPECT_EQ(seen.next_target, "/next");

  // In pieces, the chunks' data fills each piece across the chunks' bounds.
  send_later(chunked);
  auto in_pieces = testing::run_task(io_, [this]() -> asio::awaitable<Seen> {
    HeaderParser parser;
    parser.body_limit(boost::none);
    co_await http::async_read_header(*connection_, buffer_, parser, asio::use_awaitable);
    PendingBody pending{*connection_, buffer_, parser};
    Seen seen;
    std::string into(4, '\0');
    for (;;) {
      auto piece = co_await pending.read_piece(std::span(into), 1024);
      if (!piece) {
        seen.read = std::unexpected(piece.error());
        co_return seen;
      }
      if (*piece == 0) break;
      seen.body += into.substr(0, *piece) + "|";
    }
    seen.usable = pending.leaves_connection_usable();
    co_return seen;
  }());
  ASSERT_TRUE(in_pieces.read) << in_pieces.read.error().message();
  EXPECT_EQ(in_pieces.body, "hell|o wo|rld|");
  EXPECT_TRUE(in_pieces.usable);

  auto refused = serve(chunked, "", {}, 10);
  ASSERT_FALSE(refused.read);
  EXPECT_EQ(refused.read.error(), http::error::body_limit);
  EXPECT_FALSE(refused.usable);
}

std::string chunked_request(std::string_view body, std::size_t piece) {
  std::string text = "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const auto part = body.substr(at, piece);
    char size[20];
    std::snprintf(size, sizeof size, "%zx", part.size());
    text += std::string{size} + "\r\n" + std::string{part} + "\r\n";
  }
  return text + "0\r\n\r\n";
}

// A chunked body gets room for its limit at once and never more: it does
// not grow past the limit by doubling, and memory it is given is used
// when it is large enough.
TEST_F(PendingBodyTest, ChunkedBodyStaysWithinTheRoomOfItsLimit) {
  const std::size_t limit = 8 * 1024 * 1024 + 1024;
  const std::string body = pattern(8 * 1024 * 1024);
  const std::string text = chunked_request(body, 1024 * 1024) + kNextRequest;
  auto fresh = serve(text, "", {}, limit);
  ASSERT_TRUE(fresh.read) << fresh.read.error().message();
  EXPECT_TRUE(fresh.body == body);
  EXPECT_LE(fresh.body.capacity(), limit);
  EXPECT_EQ(fresh.next_target, "/next");

  std::string kept;
  kept.reserve(limit);
  const char* memory = kept.data();
  auto reused = serve(text, "", std::move(kept), limit);
  ASSERT_TRUE(reused.read) << reused.read.error().message();
  EXPECT_EQ(reused.memory, memory);
  EXPECT_TRUE(reused.body == body);
}

// The bytes waiting for a chunk's size line or the trailer to end are
// held only up to their limit; a line longer than the limit and one read
// is refused instead of being buffered as it comes.
TEST_F(PendingBodyTest, ChunkedSizeLineOverItsLimitIsRefused) {
  const std::string head = "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto short_one = serve(head + "5;a=b\r\nhello\r\n0\r\nX-T: t\r\n\r\n" + kNextRequest, "");
  ASSERT_TRUE(short_one.read) << short_one.read.error().message();
  EXPECT_EQ(short_one.body, "hello");
  EXPECT_EQ(short_one.next_target, "/next");

  auto long_one = serve(head + "5;" + std::string(256 * 1024, 'e') + "\r\nhello\r\n0\r\n\r\n", "");
  ASSERT_FALSE(long_one.read);
  EXPECT_EQ(long_one.read.error(), http::error::header_limit);
  EXPECT_FALSE(long_one.usable);
}

TEST_F(PendingBodyTest, ChunkedTrailerOverItsLimitIsRefused) {
  auto seen = serve("POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: " +
                        std::string(256 * 1024, 't') + "\r\n\r\n",
                    "");
  ASSERT_FALSE(seen.read);
  EXPECT_EQ(seen.read.error(), http::error::header_limit);
}

TEST_F(PendingBodyTest, ChunkedBodyThatStopsMidChunkFailsTheRead) {
  auto seen = serve_cut_off("POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\na\r\nhello");
  ASSERT_FALSE(seen.read);
  EXPECT_EQ(seen.read.error(), http::error::partial_message);
  EXPECT_FALSE(seen.usable);
}

// "100 Continue" goes out once, with the first read of a body whose
// client announced the expectation in HTTP/1.1, and never for a body
// refused by its length unread; HTTP/1.0 has no interim replies.
TEST_F(PendingBodyTest, AnExpectedContinueGoesOutWithTheFirstReadOfTheBody) {
  struct Case {
    const char* name;
    const char* version;
    const char* expect;
    std::uint64_t limit;
    bool continued;
  };
  const Case cases[] = {
      {"HTTP/1.1", "HTTP/1.1", "100-continue", 1024, true},
      {"any letter case", "HTTP/1.1", "100-Continue", 1024, true},
      {"HTTP/1.0", "HTTP/1.0", "100-continue", 1024, false},
      {"over the limit", "HTTP/1.1", "100-continue", 4, false},
  };
  for (const auto& c : cases) {
    auto loopback = testing::admitted_loopback(io_, *limits_, clock_);
    client_ = std::move(loopback.client);
    connection_.emplace(std::move(loopback.connection));
    buffer_.clear();
    const std::string header =
        std::string{"POST /body "} + c.version + "\r\nHost: h\r\nContent-Length: 5\r\nExpect: " + c.expect + "\r\n\r\n";
    send_later(header);
    const Seen seen = testing::run_task(io_, [&]() -> asio::awaitable<Seen> {
      HeaderParser parser;
      parser.body_limit(boost::none);
      co_await http::async_read_header(*connection_, buffer_, parser, asio::use_awaitable);
      PendingBody pending{*connection_, buffer_, parser};
      Seen seen;
      EXPECT_EQ(pending.held_back_until_continue(), std::string_view{c.version} == "HTTP/1.1") << c.name;
      // The client here does not wait for the interim reply; one that does
      // sends the body only after it.
      if (c.limit >= 5) send_later("hello");
      std::string into(2, '\0');
      for (;;) {
        auto piece = co_await pending.read_piece(std::span(into), c.limit);
        if (!piece) {
          seen.read = std::unexpected(piece.error());
          break;
        }
        if (*piece == 0) break;
        seen.body.append(into.data(), *piece);
      }
      seen.usable = pending.leaves_connection_usable();
      co_return seen;
    }());
    std::string interim(client_.available(), '\0');
    if (!interim.empty()) asio::read(client_, asio::buffer(interim));
    EXPECT_EQ(interim, c.continued ? "HTTP/1.1 100 Continue\r\n\r\n" : "") << c.name;
    EXPECT_EQ(seen.read.has_value(), c.limit >= 5) << c.name;
    if (seen.read) {
      EXPECT_EQ(seen.body, "hello") << c.name;
    }
    EXPECT_EQ(seen.usable, c.limit >= 5) << c.name;
  }
}

}  // namespace
}  // namespace mirn::service

namespace mirn::service {
namespace {

// Whatever the framing and however the body is read, a body that has not
// brought its next 64 KiB twenty seconds after its first read fails at its
// next byte as too slow, and says so; the connection does not serve another
// request.
TEST_F(PendingBodyTest, ABodyUnderTheFloorFailsAsTooSlowWhateverItsFraming) {
  struct Case {
    const char* name;
    std::string head_and_first_bytes;
    std::string next_byte;
    bool in_pieces;
  };
  const std::string chunked_head = "POST /body HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"length, whole", post_header(30'000) + "abc", "d", false},
      {"length, in pieces", post_header(30'000) + "abc", "d", true},
      {"chunked, whole", chunked_head + "3\r\nabc\r\n", "1\r\nd\r\n", false},
      {"chunked, in pieces", chunked_head + "3\r\nabc\r\n", "1\r\nd\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send_later(c.head_and_first_bytes);
    auto seen = testing::run_task(io_, [this, &c]() -> asio::awaitable<std::pair<Seen, bool>> {
      HeaderParser parser;
      parser.body_limit(boost::none);
      co_await http::async_read_header(*connection_, buffer_, parser, asio::use_awaitable);
      PendingBody pending{*connection_, buffer_, parser};
      later_move_clock_then_send(21s, c.next_byte);
      Seen seen;
      if (c.in_pieces) {
        std::string into(1024, '\0');
        for (;;) {
          auto piece = co_await pending.read_piece(std::span(into), 64 * 1024);
          if (!piece || *piece == 0) {
            if (!piece) seen.read = std::unexpected(piece.error());
            break;
          }
        }
      } else {
        seen.read = co_await pending.read_all_into(seen.body, 64 * 1024);
      }
      seen.usable = pending.leaves_connection_usable();
      co_return std::pair{seen, pending.fell_under_floor()};
    }());
    ASSERT_FALSE(seen.first.read);
    EXPECT_EQ(seen.first.read.error(), ConnectionError::body_too_slow) << seen.first.read.error().message();
    EXPECT_TRUE(seen.second);
    EXPECT_FALSE(seen.first.usable);
    // A fresh connection for the next case.
    auto loopback = testing::admitted_loopback(io_, *limits_, clock_);
    client_ = std::move(loopback.client);
    connection_.emplace(std::move(loopback.connection));
    buffer_.clear();
  }
}

// One read of a body in pieces, as its floor sees it: the piece asked for,
// how far the connection's clock moves while the read waits, the bytes the
// client sends then, and how far the clock moves after the read, while the
// handler is at work on the piece.
struct TimedPiece {
  std::size_t asked;
  std::chrono::milliseconds reading;
  std::size_t sent;
  std::chrono::milliseconds after{0};
};

// A body read in pieces is timed by the time spent reading it, summed over
// its reads, and by its bytes: the time between two reads is not the body's,
// and the bytes past a 64 KiB step count towards the next one. A body that
// keeps the floor arrives whole; one that falls under it fails at the next
// read, as too slow.
TEST_F(PendingBodyTest, APieceByPieceBodyIsTimedByItsReadingAndItsBytes) {
  constexpr std::size_t KiB = 1024;
  struct Case {
    const char* name;
    std::vector<TimedPiece> pieces;
    bool too_slow;  // the last piece's read fails at once; its bytes are not taken
  };
  const Case cases[] = {
      // Its last read begins twenty seconds after its first, fifteen of
      // them between reads.
      {"the time between two reads is not the body's", {{2, 0ms, 2, 15s}, {2, 5s, 2}, {1, 0ms, 1}}, false},
      // Twenty seconds of reading in all, none of them between reads.
      {"the reading time of every read counts", {{1, 8s, 1}, {1, 8s, 1}, {1, 4s, 1}, {1, 0ms, 1}}, true},
      // The second piece passes the first step at ten seconds (the next
      // 64 KiB are due at twenty) and brings 16 KiB towards the second; the
      // third brings the other 48 KiB at nineteen seconds: the next are due
      // at twenty-nine, and the last byte's read begins at twenty-one.
      {"bytes past a 64 KiB step count towards the next",
       {{40 * KiB, 0ms, 40 * KiB}, {40 * KiB, 10s, 40 * KiB}, {48 * KiB, 9s, 48 * KiB}, {1, 2s, 1}, {1, 0ms, 1}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t length = 0;
    for (const auto& piece : c.pieces) length += piece.sent;
    const std::string body = pattern(length);
    send_later(post_header(length));
    auto seen = testing::run_task(
        io_,
        [&]() -> asio::awaitable<std::pair<Seen, bool>> {
          HeaderParser parser;
          parser.body_limit(boost::none);
          co_await http::async_read_header(*connection_, buffer_, parser, asio::use_awaitable);
          PendingBody pending{*connection_, buffer_, parser};
          Seen seen;
          std::size_t offered = 0;
          for (const auto& piece : c.pieces) {
            std::string into(piece.asked, '\0');
            // The client's bytes go out even where the read fails at once,
            // before the next case's connection is there.
            auto read = co_await (pending.read_piece(std::span(into), length) &&
                                  move_clock_then_send(piece.reading, body.substr(offered, piece.sent)));
            offered += piece.sent;
            if (!read) {
              seen.read = std::unexpected(read.error());
              break;
            }
            seen.body.append(into.data(), *read);
            clock_.advance(piece.after);
          }
          seen.usable = pending.leaves_connection_usable();
          co_return std::pair{seen, pending.fell_under_floor()};
        }(),
        "the pieces of the body");
    const auto& [outcome, fell_under_floor] = seen;
    if (c.too_slow) {
      ASSERT_FALSE(outcome.read) << "the whole body arrived";
      EXPECT_EQ(outcome.read.error(), ConnectionError::body_too_slow) << outcome.read.error().message();
      EXPECT_TRUE(fell_under_floor);
      EXPECT_EQ(outcome.body.size(), length - c.pieces.back().sent);
      EXPECT_FALSE(outcome.usable);
    } else {
      ASSERT_TRUE(outcome.read) << "after " << outcome.body.size() << " bytes: " << outcome.read.error().message();
      EXPECT_TRUE(outcome.body == body);
      EXPECT_TRUE(outcome.usable);
    }
    // A fresh connection for the next case.
    auto loopback = testing::admitted_loopback(io_, *limits_, clock_);
    client_ = std::move(loopback.client);
    connection_.emplace(std::move(loopback.connection));
    buffer_.clear();
  }
}

}  // namespace
}  // namespace mirn::service
