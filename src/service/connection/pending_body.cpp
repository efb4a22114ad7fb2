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
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>

namespace mirn::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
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

}  // namespace

std::optional<std::uint64_t> PendingBody::declared_length() const {
  if (refusal_) return std::nullopt;
  if (parser_.is_done()) return 0;
  if (auto length = parser_.content_length()) return *length;
  return std::nullopt;
}

// HTTP/1.0 has no interim replies, so there the expectation is ignored.
bool PendingBody::expects_continue() const {
  if (refusal_) return false;
  if (parser_.get().version() < 11 || parser_.is_done()) return false;
  const auto expect = parser_.get().find(http::field::expect);
  return expect != parser_.get().end() && boost::beast::iequals(expect->value(), "100-continue");
}

bool PendingBody::held_back_until_continue() const { return expects_continue() && !continue_sent_; }

auto PendingBody::release_held_back_body() -> asio::awaitable<BodyRead> {
  if (!held_back_until_continue()) co_return BodyRead{};
  continue_sent_ = true;
  auto written = co_await asio::async_write(connection_, asio::buffer(kContinueLine), as_result);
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
  auto read = co_await read_body(body, limit);
  state_ = read ? State::consumed : State::failed;
  co_return read;
}

auto PendingBody::read_piece(std::span<char> into, std::uint64_t limit)
    -> asio::awaitable<std::expected<std::size_t, error_code>> {
  if (state_ == State::unread) {
    const auto length = declared_length();
    if (!length) co_return std::unexpected(make_error_code(asio::error::operation_not_supported));
    if (*length > limit) {
      state_ = State::failed;
      co_return std::unexpected(make_error_code(http::error::body_limit));
    }
    unread_bytes_ = *length;
    state_ = unread_bytes_ == 0 ? State::consumed : State::streaming;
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

  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), unread_bytes_));
  // Bytes that came with the header go first; bytes beyond the body stay
  // buffered for the next request.
  std::size_t filled = std::min(buffer_.size(), wanted);
  asio::buffer_copy(asio::buffer(into.data(), filled), buffer_.data());
  buffer_.consume(filled);
  while (filled < wanted) {
    auto outcome = co_await connection_.async_read_some(asio::buffer(into.data() + filled, wanted - filled), as_result);
    auto error = std::get<0>(outcome);
    if (error) {
      state_ = State::failed;
      if (error == asio::error::eof) error = make_error_code(http::error::partial_message);
      co_return std::unexpected(error);
    }
    filled += std::get<1>(outcome);
  }
  unread_bytes_ -= filled;
  if (unread_bytes_ == 0) state_ = State::consumed;
  co_return filled;
}

bool PendingBody::leaves_connection_usable() const {
  if (refusal_) return false;
  if (state_ == State::consumed || parser_.is_done()) return true;
  if (held_back_until_continue()) return false;
  if (state_ == State::failed || state_ == State::streaming) return false;
  const auto length = declared_length();
  return length && *length <= kUnreadBodySkipLimit;
}

asio::awaitable<error_code> PendingBody::skip_unread() {
  if (refusal_) co_return make_error_code(http::error::bad_transfer_encoding);
  if (state_ != State::unread || parser_.is_done() || held_back_until_continue()) co_return error_code{};
  std::string body;
  auto read = co_await read_body(body, kUnreadBodySkipLimit);
  state_ = read ? State::consumed : State::failed;
  co_return read ? error_code{} : read.error();
}

auto PendingBody::read_body(std::string& body, std::uint64_t limit) -> asio::awaitable<BodyRead> {
  if (refusal_) co_return std::unexpected(make_error_code(http::error::bad_transfer_encoding));
  if (parser_.is_done()) {
    body.clear();
    co_return BodyRead{};
  }
  // The parser checks a declared length against its limit only while it
  // reads the header, which had no limit; chunked bodies it checks itself.
  const auto length = parser_.content_length();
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
  std::size_t received = buffered;
  while (received < length) {
    auto outcome =
        co_await connection_.async_read_some(asio::buffer(body.data() + received, length - received), as_result);
    const auto error = std::get<0>(outcome);
    if (error == asio::error::eof) co_return std::unexpected(make_error_code(http::error::partial_message));
    if (error) co_return std::unexpected(error);
    received += std::get<1>(outcome);
  }
  co_return BodyRead{};
}

// The chunks' data goes from the buffer straight into `body`, which gets
// room for `limit` bytes at once, unfilled, and never more: memory is
// touched only as bytes arrive, and nothing is copied to grow it. The
// parser refuses a chunk that would pass the limit by its size line.
auto PendingBody::read_chunked(std::string& body, std::uint64_t limit) -> asio::awaitable<BodyRead> {
  http::request_parser<http::buffer_body> chunks{std::move(parser_)};
  chunks.body_limit(limit);
  chunks.eager(true);
  resize_unfilled(body, static_cast<std::size_t>(limit));
  std::size_t filled = 0;
  for (;;) {
    auto& window = chunks.get().body();
    window.data = body.data() + filled;
    window.size = body.size() - filled;
    error_code error;
    const std::size_t used = chunks.put(buffer_.data(), error);
    buffer_.consume(used);
    filled = body.size() - window.size;
    if (chunks.is_done()) break;
    // The limit is the body's size, so a full body with data to come is over it.
    if (error == http::error::need_buffer) co_return std::unexpected(make_error_code(http::error::body_limit));
    if (error && error != http::error::need_more) co_return std::unexpected(error);
    if (used > 0 && buffer_.size() > 0) continue;
    if (buffer_.size() >= kChunkFramingLimit) co_return std::unexpected(make_error_code(http::error::header_limit));
    auto outcome = co_await connection_.async_read_some(buffer_.prepare(kChunkedReadSize), as_result);
    buffer_.commit(std::get<1>(outcome));
    const auto read_error = std::get<0>(outcome);
    if (read_error == asio::error::eof) co_return std::unexpected(make_error_code(http::error::partial_message));
    if (read_error) co_return std::unexpected(read_error);
  }
  body.resize(filled);
  co_return BodyRead{};
}

}  // namespace mirn::service
