#include "service/connection/pending_body.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>

#include "service/connection/connection_error.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr auto kAsResult = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";
// A chunked body passes through the buffer in reads of at most this size.
constexpr std::size_t kChunkedReadSize = 64 * 1024;

// Gives `text` `length` bytes without filling them: they are overwritten
// at once, and filling 8 MiB first would cost as much as receiving them.
// Memory the string holds is reused when large enough; otherwise it gets
// exactly `length`, not the doubled capacity that growing would choose.
void resize_unfilled(std::string& text, std::size_t length) {
  if (text.capacity() < length) text = std::string{};
  // libstdc++ 12 may hand the callback the grown capacity, not `length`.
  text.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
}

// Times every read of the body between its begin and its end; the time
// between two reads is not the body's.
class FloorWatch {
 public:
  explicit FloorWatch(LimitedConnection& connection) : connection_(connection) { connection_.begin_body_read(); }
  FloorWatch(const FloorWatch&) = delete;
  FloorWatch& operator=(const FloorWatch&) = delete;
  ~FloorWatch() { connection_.end_body_read(); }

 private:
  LimitedConnection& connection_;
};

}  // namespace

PendingBody::PendingBody(LimitedConnection& connection, boost::beast::flat_buffer& buffer, HeaderParser& parser,
                         std::optional<FramingRefusal> refusal)
    : connection_(connection), buffer_(buffer), parser_(parser), refusal_(refusal) {
  connection_.start_body();
  if (refusal_) return;
  if (parser_.is_done()) {
    declared_length_ = 0;
    return;
  }
  if (auto length = parser_.content_length()) declared_length_ = *length;
  // HTTP/1.0 has no interim replies, so there the expectation is ignored.
  const auto expect = parser_.get().find(http::field::expect);
  expects_continue_ = parser_.get().version() >= 11 && expect != parser_.get().end() &&
                      boost::beast::iequals(expect->value(), "100-continue");
}

std::optional<std::uint64_t> PendingBody::declared_length() const { return declared_length_; }

bool PendingBody::expects_continue() const { return expects_continue_; }

bool PendingBody::held_back_until_continue() const { return expects_continue() && !continue_sent_; }

error_code PendingBody::noted(error_code error) {
  if (error == ConnectionError::body_too_slow) fell_under_floor_ = true;
  return error;
}

auto PendingBody::release_held_back_body() -> asio::awaitable<BodyRead> {
  if (!held_back_until_continue()) co_return BodyRead{};
  continue_sent_ = true;
  auto written = co_await asio::async_write(connection_, asio::buffer(kContinueLine), kAsResult);
  if (const auto error = std::get<0>(written)) co_return std::unexpected(error);
  co_return BodyRead{};
}

asio::awaitable<std::expected<std::string, error_code>> PendingBody::read_all(std::uint64_t limit) {
  std::string body;
  auto read = co_await read_all_into(body, limit);
  if (!read) co_return std::unexpected(read.error());
  co_return body;
}

auto PendingBody::read_all_into(std::string& body, std::uint64_t limit) -> asio::awaitable<BodyRead> {
  if (state_ != State::unread) co_return std::unexpected(make_error_code(asio::error::already_started));
  FloorWatch floor{connection_};
  auto read = co_await read_body(body, limit);
  state_ = read ? State::consumed : State::failed;
  if (!read) co_return std::unexpected(noted(read.error()));
  co_return read;
}

auto PendingBody::read_piece(std::span<char> into, std::uint64_t limit) -> asio::awaitable<PieceRead> {
  if (refusal_) co_return std::unexpected(make_error_code(http::error::bad_transfer_encoding));
  FloorWatch floor{connection_};
  if (state_ == State::unread) {
    const auto length = declared_length();
    if (length && *length > limit) {
      state_ = State::failed;
      co_return std::unexpected(make_error_code(http::error::body_limit));
    }
    unread_bytes_ = length.value_or(0);
    state_ = length && unread_bytes_ == 0 ? State::consumed : State::streaming;
    if (state_ == State::streaming) {
      auto released = co_await release_held_back_body();
      if (!released) {
        state_ = State::failed;
        co_return std::unexpected(released.error());
      }
    }
  }
  if (state_ == State::consumed) co_return std::size_t{0};
  if (state_ != State::streaming) co_return std::unexpected(make_error_code(asio::error::already_started));
  if (declared_length()) {
    auto declared = co_await read_declared_piece(into);
    co_return declared;
  }
  auto chunked = co_await read_chunked_piece(into, limit);
  co_return chunked;
}

auto PendingBody::read_declared_piece(std::span<char> into) -> asio::awaitable<PieceRead> {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), unread_bytes_));
  // Bytes that came with the header go first; bytes beyond the body stay
  // buffered for the next request.
  std::size_t filled = std::min(buffer_.size(), wanted);
  asio::buffer_copy(asio::buffer(into.data(), filled), buffer_.data());
  buffer_.consume(filled);
  connection_.count_body_bytes(filled);
  while (filled < wanted) {
    auto outcome = co_await connection_.async_read_some(asio::buffer(into.data() + filled, wanted - filled), kAsResult);
    auto error = std::get<0>(outcome);
    if (error) {
      state_ = State::failed;
      if (error == asio::error::eof) error = make_error_code(http::error::partial_message);
      co_return std::unexpected(noted(error));
    }
    filled += std::get<1>(outcome);
    connection_.count_body_bytes(std::get<1>(outcome));
  }
  unread_bytes_ -= filled;
  if (unread_bytes_ == 0) state_ = State::consumed;
  co_return filled;
}

auto PendingBody::read_chunked_piece(std::span<char> into, std::uint64_t limit) -> asio::awaitable<PieceRead> {
  auto decoded = co_await read_chunked_into(into, limit);
  if (!decoded) {
    state_ = State::failed;
    co_return std::unexpected(noted(decoded.error()));
  }
  if (chunks_ && chunks_->is_done()) state_ = State::consumed;
  co_return decoded;
}

bool PendingBody::leaves_connection_usable() const {
  if (refusal_) return false;
  if (state_ == State::consumed || declared_length_ == 0) return true;
  if (held_back_until_continue()) return false;
  if (state_ == State::failed || state_ == State::streaming) return false;
  const auto length = declared_length();
  return length && *length <= kUnreadBodySkipLimit;
}

asio::awaitable<error_code> PendingBody::skip_unread() {
  if (refusal_) co_return make_error_code(http::error::bad_transfer_encoding);
  if (state_ != State::unread || declared_length_ == 0 || held_back_until_continue()) co_return error_code{};
  FloorWatch floor{connection_};
  std::string body;
  auto read = co_await read_body(body, kUnreadBodySkipLimit);
  state_ = read ? State::consumed : State::failed;
  co_return read ? error_code{} : noted(read.error());
}

auto PendingBody::read_body(std::string& body, std::uint64_t limit) -> asio::awaitable<BodyRead> {
  if (refusal_) co_return std::unexpected(make_error_code(http::error::bad_transfer_encoding));
  if (declared_length_ == 0) {
    body.clear();
    co_return BodyRead{};
  }
  // The parser checks a declared length against its limit only while it
  // reads the header, which had no limit; chunked bodies it checks itself.
  const auto length = declared_length();
  if (length && *length > limit) co_return std::unexpected(make_error_code(http::error::body_limit));
  auto released = co_await release_held_back_body();
  if (!released) co_return std::unexpected(released.error());
  if (!length) {
    auto chunked = co_await read_chunked(body, limit);
    co_return chunked;
  }
  auto declared = co_await read_declared(body, static_cast<std::size_t>(*length));
  co_return declared;
}

auto PendingBody::read_declared(std::string& body, std::size_t length) -> asio::awaitable<BodyRead> {
  // A declared length goes from the socket straight into the body, in
  // reads as large as the socket offers, after the bytes that came with
  // the header. Bytes beyond the body stay buffered for the next request.
  resize_unfilled(body, length);
  const auto buffered = std::min(buffer_.size(), length);
  asio::buffer_copy(asio::buffer(body.data(), buffered), buffer_.data());
  buffer_.consume(buffered);
  connection_.count_body_bytes(buffered);
  std::size_t received = buffered;
  while (received < length) {
    auto outcome =
        co_await connection_.async_read_some(asio::buffer(body.data() + received, length - received), kAsResult);
    const auto error = std::get<0>(outcome);
    if (error == asio::error::eof) co_return std::unexpected(make_error_code(http::error::partial_message));
    if (error) co_return std::unexpected(error);
    received += std::get<1>(outcome);
    connection_.count_body_bytes(std::get<1>(outcome));
  }
  co_return BodyRead{};
}

// A chunked body read whole gets room for `limit` bytes at once, unfilled,
// and never more: memory is touched only as bytes arrive, and nothing is
// copied to grow it. The parser refuses a chunk that would pass the limit
// by its size line.
auto PendingBody::read_chunked(std::string& body, std::uint64_t limit) -> asio::awaitable<BodyRead> {
  resize_unfilled(body, static_cast<std::size_t>(limit));
  auto decoded = co_await read_chunked_into(std::span(body.data(), body.size()), limit);
  if (!decoded) co_return std::unexpected(decoded.error());
  body.resize(*decoded);
  if (chunks_->is_done()) co_return BodyRead{};
  // A full body whose last chunk has not come yet: more data is over the limit.
  char past_the_limit = 0;
  auto rest = co_await read_chunked_into(std::span(&past_the_limit, 1), limit);
  if (!rest) co_return std::unexpected(rest.error());
  if (*rest > 0) co_return std::unexpected(make_error_code(http::error::body_limit));
  co_return BodyRead{};
}

// The chunks' data goes from the buffer straight into `into`; the buffer
// holds at most kChunkFramingLimit of framing and one read.
auto PendingBody::read_chunked_into(std::span<char> into, std::uint64_t limit) -> asio::awaitable<PieceRead> {
  if (!chunks_) {
    chunks_.emplace(std::move(parser_));
    chunks_->body_limit(limit);
    chunks_->eager(true);
  }
  ChunkParser& chunks = *chunks_;
  std::size_t filled = 0;
  while (!chunks.is_done() && filled < into.size()) {
    auto& window = chunks.get().body();
    window.data = into.data() + filled;
    window.size = into.size() - filled;
    error_code error;
    const std::size_t used = chunks.put(buffer_.data(), error);
    buffer_.consume(used);
    const std::size_t decoded = into.size() - filled - window.size;
    filled += decoded;
    connection_.count_body_bytes(decoded);
    if (chunks.is_done() || filled == into.size()) break;
    if (error && error != http::error::need_more && error != http::error::need_buffer) co_return std::unexpected(error);
    if (used > 0 && buffer_.size() > 0) continue;
    if (buffer_.size() >= kChunkFramingLimit) co_return std::unexpected(make_error_code(http::error::header_limit));
    auto outcome = co_await connection_.async_read_some(buffer_.prepare(kChunkedReadSize), kAsResult);
    buffer_.commit(std::get<1>(outcome));
    const auto read_error = std::get<0>(outcome);
    if (read_error == asio::error::eof) co_return std::unexpected(make_error_code(http::error::partial_message));
    if (read_error) co_return std::unexpected(read_error);
  }
  co_return filled;
}

}  // namespace mirn::service
