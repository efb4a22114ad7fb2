#include "service/serve_connection.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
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

namespace mirn::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 16 * 1024;

using HeaderParser = http::request_parser<http::empty_body>;

// The current request's body as the router sees it: unread until the router
// asks for it, then read at most once, under the router's limit.
class PendingBody final : public RequestBody {
 public:
  PendingBody(LimitedConnection& connection, beast::flat_buffer& buffer, HeaderParser& parser)
      : connection_(connection), buffer_(buffer), parser_(parser) {}

  std::optional<std::uint64_t> declared_length() const override {
    if (parser_.is_done()) return 0;
    if (auto length = parser_.content_length()) return *length;
    return std::nullopt;
  }

  asio::awaitable<std::expected<std::string, error_code>> read_all(std::uint64_t limit) override {
    if (state_ != State::unread) co_return std::unexpected(make_error_code(asio::error::already_started));
    auto body = co_await read_body(limit);
    state_ = body ? State::consumed : State::failed;
    co_return body;
  }

  // After the reply: whether the connection can serve a next request.
  bool leaves_connection_usable() const {
    if (state_ == State::consumed || parser_.is_done()) return true;
    if (state_ == State::failed) return false;
    const auto length = declared_length();
    return length && *length <= kUnreadBodySkipLimit;
  }

  // Reads and drops a body that the router left unread.
  asio::awaitable<error_code> skip_unread() {
    if (state_ != State::unread || parser_.is_done()) co_return error_code{};
    auto body = co_await read_body(kUnreadBodySkipLimit);
    state_ = body ? State::consumed : State::failed;
    co_return body ? error_code{} : body.error();
  }

 private:
  enum class State { unread, consumed, failed };

  asio::awaitable<std::expected<std::string, error_code>> read_body(std::uint64_t limit) {
    if (parser_.is_done()) co_return std::string{};
    // The parser checks a declared length against its limit only while it
    // reads the header, which had no limit; chunked bodies it checks itself.
    if (auto length = parser_.content_length(); length && *length > limit) {
      co_return std::unexpected(make_error_code(http::error::body_limit));
    }
    http::request_parser<http::string_body> body_parser{std::move(parser_)};
    body_parser.body_limit(limit);
    auto [error, read] = co_await http::async_read(connection_, buffer_, body_parser, as_result);
    if (error) co_return std::unexpected(error);
    co_return std::move(body_parser.get().body());
  }

  LimitedConnection& connection_;
  beast::flat_buffer& buffer_;
  HeaderParser& parser_;
  State state_ = State::unread;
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

  asio::awaitable<error_code> run() {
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
    auto [error, read] = co_await connection_.async_read_some(buffer_.prepare(kReadChunk), as_result);
    buffer_.commit(read);
    co_return error;
  }

  // A true value or a lost sender both mean: finish up.
  asio::awaitable<void> wait_for_shutdown() {
    while (!shutdown_requested()) {
      auto changed = co_await shutdown_.changed();
      if (!changed) co_return;
    }
  }

  // One request and its reply. True when the connection stays open.
  asio::awaitable<std::expected<bool, error_code>> serve_one() {
    HeaderParser parser;
    // Each route sets its own body limit when it reads the body.
    parser.body_limit(boost::none);
    if (auto error = co_await read_header(parser)) co_return std::unexpected(error);
    const auto version = parser.get().version();
    // Anything else, the HTTP/2 preface included, is not served.
    if (version != 10 && version != 11) co_return std::unexpected(make_error_code(http::error::bad_version));

    const RequestHeader header = parser.get().base();
    const bool peer_keeps_alive = parser.keep_alive();
    PendingBody body{connection_, buffer_, parser};
    // Named, not a temporary inside the co_await: g++ 12 may destroy such
    // temporaries twice.
    IncomingRequest request{header, body, RequestAttributes{peer_, security_}};
    Reply reply = co_await router_->handle(request);

    const bool keep_open = peer_keeps_alive && reply.message.keep_alive() && body.leaves_connection_usable() &&
                           !shutdown_requested();
    if (auto error = co_await write_reply(reply, keep_open)) co_return std::unexpected(error);
    if (!keep_open) co_return false;
    if (auto error = co_await body.skip_unread()) co_return std::unexpected(error);
    co_return true;
  }

  asio::awaitable<error_code> read_header(HeaderParser& parser) {
    asio::steady_timer limit{connection_.get_executor(), kRequestHeaderTimeout};
    auto outcome = co_await (http::async_read_header(connection_, buffer_, parser, as_result) ||
                             limit.async_wait(as_result));
    if (outcome.index() == 1) co_return make_error_code(beast::error::timeout);
    co_return std::get<0>(std::get<0>(outcome));
  }

  asio::awaitable<error_code> write_reply(Reply& reply, bool keep_open) {
    reply.message.keep_alive(keep_open);
    if (!reply.stream) {
      if (reply.message.find(http::field::content_length) == reply.message.end()) reply.message.prepare_payload();
      auto [error, written] = co_await http::async_write(connection_, reply.message, as_result);
      co_return error;
    }
    co_return co_await write_streamed(reply);
  }

  asio::awaitable<error_code> write_streamed(Reply& reply) {
    http::response<http::buffer_body> message{std::move(reply.message.base())};
    message.body().data = nullptr;
    message.body().more = true;
    http::response_serializer<http::buffer_body> serializer{message};
    if (auto [error, written] = co_await http::async_write_header(connection_, serializer, as_result); error) {
      co_return error;
    }
    for (;;) {
      auto piece = co_await reply.stream->next_piece();
      if (!piece) co_return piece.error();
      message.body().data = piece->empty() ? nullptr : piece->data();
      message.body().size = piece->size();
      message.body().more = !piece->empty();
      auto [error, written] = co_await http::async_write(connection_, serializer, as_result);
      if (error == http::error::need_buffer) continue;
      if (error) co_return error;
      if (serializer.is_done()) co_return error_code{};
    }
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
