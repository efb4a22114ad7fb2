#include "service/connection/serve_connection.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/fs/open_file.h"
#include "service/connection/pending_body.h"
#include "service/exchange/request_framing.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto kAsResult = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 16 * 1024;
// How long a send from a file waits for the socket to report room before it
// tries again. The kernel reports a full socket writable only once a third
// of its send buffer has drained, and that buffer grows to 4 MiB: a phone
// that reads slowly would take its download in bursts of more than a MiB,
// seconds apart, and its progress would move only with them. The socket
// takes bytes again as soon as the phone has acknowledged some.
constexpr std::chrono::milliseconds kFullSocketRecheck{50};

bool status_forbids_length(http::status status) {
  return http::to_status_class(status) == http::status_class::informational || status == http::status::no_content;
}

// The connection as a reply stream's body sees it.
class ConnectionSink final : public BodySink {
 public:
  explicit ConnectionSink(LimitedConnection& connection)
      : connection_(connection), recheck_(connection.socket().get_executor()) {}

  // Each batch of pieces with one gather write (a single piece is handed
  // to the socket whole: asio::async_write would cut it into sends of
  // 64 KiB). What a short write leaves goes piece by piece.
  asio::awaitable<error_code> write(std::span<const asio::const_buffer> pieces) override {
    auto sent = co_await connection_.async_write_some(pieces, kAsResult);
    if (const auto error = std::get<0>(sent)) co_return error;
    std::size_t done = std::get<1>(sent);
    for (const asio::const_buffer& piece : pieces) {
      if (done >= piece.size()) {
        done -= piece.size();
        continue;
      }
      asio::const_buffer rest = piece + done;
      done = 0;
      while (rest.size() > 0) {
        auto more = co_await connection_.async_write_some(rest, kAsResult);
        if (const auto error = std::get<0>(more)) co_return error;
        rest += std::get<1>(more);
      }
    }
    co_return error_code{};
  }

  // Waits under the connection's write deadlines while the socket is full.
  asio::awaitable<std::expected<std::size_t, error_code>> send_file(const platform::OpenFile& file,
                                                                    std::uint64_t offset, std::size_t length) override {
    for (;;) {
      const auto sent = connection_.try_send_file(file, offset, length);
      if (sent || sent.error() != asio::error::would_block) co_return sent;
      const error_code waited = co_await wait_for_room();
      if (waited) co_return std::unexpected(waited);
    }
  }

 private:
  // Until the socket reports room, or kFullSocketRecheck has passed. A wait
  // that the recheck ends is no failure; the deadlines still run, as only
  // traffic moves them.
  asio::awaitable<error_code> wait_for_room() {
    recheck_.expires_after(kFullSocketRecheck);
    auto woken = co_await (connection_.async_wait_writable(kAsResult) || recheck_.async_wait(kAsResult));
    if (woken.index() == 1) co_return error_code{};
    co_return std::get<0>(std::get<0>(woken));
  }

  LimitedConnection& connection_;
  asio::steady_timer recheck_;
};

class ConnectionLoop {
 public:
  ConnectionLoop(LimitedConnection connection, asio::ip::tcp::endpoint peer, RouterHandle router,
                 std::shared_ptr<ConnectionSecurity> security, async::WatchReceiver<bool> shutdown)
      : connection_(std::move(connection)),
        peer_(std::move(peer)),
        router_(std::move(router)),
        security_(std::move(security)),
        shutdown_(std::move(shutdown)) {}

  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  asio::awaitable<error_code> run() {
    // Silence from the start counts against the first request's header.
    connection_.start_header_limit(LimitedConnection::HeaderLimitStart::accept);
    for (;;) {
      if (shutdown_requested()) co_return close();
      if (buffer_.size() == 0) {
        auto next = co_await (read_more() || wait_for_shutdown());
        if (next.index() == 1) co_return close();
        const auto error = std::get<0>(next);
        if (error == asio::error::eof) co_return close();
        if (error) co_return fail(error);
      }
      auto served = co_await serve_one();
      if (!served) co_return fail(served.error());
      if (!*served) co_return close();
    }
  }

 private:
  bool shutdown_requested() const { return shutdown_.borrow(); }

  asio::awaitable<error_code> read_more() {
    auto outcome = co_await connection_.async_read_some(buffer_.prepare(kReadChunk), kAsResult);
    buffer_.commit(std::get<1>(outcome));
    co_return std::get<0>(outcome);
  }

  // A true value or a lost sender both mean: finish up.
  asio::awaitable<void> wait_for_shutdown() {
    while (!shutdown_requested()) {
      auto changed = co_await shutdown_.changed();
      if (!changed) co_return;
    }
  }

  // One request and its reply. True when the connection stays open.
  [[nodiscard]] asio::awaitable<std::expected<bool, error_code>> serve_one() {
    HeaderParser parser;
    // Each route sets its own body limit when it reads the body.
    parser.body_limit(boost::none);
    bool folded = false;
    const auto header_error = co_await read_header(parser, folded);
    if (header_error) co_return std::unexpected(header_error);
    const auto version = parser.get().version();
    // Anything else, the HTTP/2 preface included, is not served.
    if (version != 10 && version != 11) co_return std::unexpected(make_error_code(http::error::bad_version));

    const RequestHeader header = parser.get().base();
    const bool peer_keeps_alive = parser.keep_alive();
    PendingBody body{connection_, buffer_, parser, framing_refusal(parser, folded)};
    // Named, not a temporary inside the co_await: g++ 12 may destroy such
    // temporaries twice.
    IncomingRequest request{header, body, RequestAttributes{peer_, security_}};
    Reply reply = co_await router_->handle(request);

    const bool keep_open =
        peer_keeps_alive && reply.message.keep_alive() && body.leaves_connection_usable() && !shutdown_requested();
    const auto write_error = co_await write_reply(reply, keep_open);
    if (write_error) co_return std::unexpected(write_error);
    if (!keep_open) co_return false;
    const auto skip_error = co_await body.skip_unread();
    if (skip_error) co_return std::unexpected(skip_error);
    co_return true;
  }

  // Later requests' limits start once their first byte is there. The
  // bytes the parser takes are looked at as they were sent, for a folded
  // Transfer-Encoding: the parser hands on the fields unfolded.
  asio::awaitable<error_code> read_header(HeaderParser& parser, bool& folded) {
    if (!first_request_) connection_.start_header_limit(LimitedConnection::HeaderLimitStart::now);
    first_request_ = false;
    const error_code error = co_await parse_header(parser, folded);
    connection_.end_header_limit();
    co_return error;
  }

  asio::awaitable<error_code> parse_header(HeaderParser& parser, bool& folded) {
    for (;;) {
      if (buffer_.size() > 0) {
        error_code error;
        const std::size_t used = parser.put(buffer_.data(), error);
        const std::string_view taken{static_cast<const char*>(buffer_.data().data()), used};
        folded = folded || folds_transfer_encoding(taken);
        buffer_.consume(used);
        if (error != http::error::need_more) co_return error;
      }
      const error_code error = co_await read_more();
      if (error == asio::error::eof) {
        co_return make_error_code(parser.got_some() ? http::error::partial_message : http::error::end_of_stream);
      }
      if (error) co_return error;
    }
  }

  // A request whose body's end is unknown is answered, but nothing after
  // it is read. The parser takes chunked from the last coding of the list;
  // it must agree that the body is chunked where the list says so.
  static std::optional<FramingRefusal> framing_refusal(const HeaderParser& parser, bool folded) {
    const auto judged = judge_framing(parser.get().base(), folded);
    if (!judged) return judged.error();
    const auto& fields = parser.get().base();
    const bool has_coding = fields.find(http::field::transfer_encoding) != fields.end();
    if (has_coding && !parser.chunked()) return FramingRefusal::malformed;
    return std::nullopt;
  }

  asio::awaitable<error_code> write_reply(Reply& reply, bool keep_open) {
    reply.message.keep_alive(keep_open);
    if (!reply.stream) {
      if (status_forbids_length(reply.message.result())) {
        // A 1xx or 204 reply ends with its header; HTTP forbids a length on it.
        reply.message.erase(http::field::content_length);
        reply.message.body().clear();
      } else if (reply.message.find(http::field::content_length) == reply.message.end()) {
        reply.message.prepare_payload();
      }
      auto outcome = co_await http::async_write(connection_, reply.message, kAsResult);
      co_return std::get<0>(outcome);
    }
    co_return co_await write_streamed(reply);
  }

  // The head through Beast's serializer, then the body as the stream
  // sends it into the connection.
  asio::awaitable<error_code> write_streamed(Reply& reply) {
    http::response<http::empty_body> head{std::move(reply.message.base())};
    http::response_serializer<http::empty_body> serializer{head};
    auto written = co_await http::async_write_header(connection_, serializer, kAsResult);
    if (const auto error = std::get<0>(written)) co_return error;
    ConnectionSink sink{connection_};
    const error_code body_error = co_await reply.stream->write_body(sink);
    co_return body_error;
  }

  error_code close() {
    connection_.shutdown_send();
    connection_.close();
    return {};
  }

  error_code fail(error_code error) {
    connection_.close();
    return error;
  }

  LimitedConnection connection_;
  asio::ip::tcp::endpoint peer_;
  RouterHandle router_;
  std::shared_ptr<ConnectionSecurity> security_;
  async::WatchReceiver<bool> shutdown_;
  beast::flat_buffer buffer_;
  bool first_request_ = true;
};

}  // namespace

asio::awaitable<error_code> serve_connection(LimitedConnection connection, asio::ip::tcp::endpoint peer,
                                             RouterHandle router, std::shared_ptr<ConnectionSecurity> security,
                                             async::WatchReceiver<bool> shutdown) {
  ConnectionLoop loop{std::move(connection), std::move(peer), std::move(router), std::move(security),
                      std::move(shutdown)};
  co_return co_await loop.run();
}

}  // namespace mirn::service
