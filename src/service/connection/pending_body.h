#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include "service/connection/limited_connection.h"
#include "service/exchange/http_exchange.h"
#include "service/exchange/request_framing.h"

namespace mirn::service {

// An unread request body up to this size is skipped after the reply so the
// connection can stay open; a larger one closes the connection.
inline constexpr std::uint64_t kUnreadBodySkipLimit = 64 * 1024;

// What a chunked body may hold in the buffer while it waits for the end of
// a chunk's size line with its extensions, or of the trailer after the
// last chunk. With more, the body is refused rather than buffered: the
// buffer holds at most this and one read.
inline constexpr std::size_t kChunkFramingLimit = 8 * 1024;

using HeaderParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// The current request's body as the router sees it: unread until the router
// asks for it, then read at most once, under the router's limit. Every read
// of it keeps the connection's body floor (ConnectionDeadlines), whatever
// its framing: a chunked body is decoded as it arrives, into the same
// pieces or the same whole body as one of declared length.
class PendingBody final : public RequestBody {
 public:
  // With `refusal` the body is never read: its end is unknown.
  PendingBody(LimitedConnection& connection, boost::beast::flat_buffer& buffer, HeaderParser& parser,
              std::optional<FramingRefusal> refusal = std::nullopt);

  std::optional<std::uint64_t> declared_length() const override;

  std::optional<FramingRefusal> refused_framing() const override { return refusal_; }

  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, boost::system::error_code>> read_all(
      std::uint64_t limit) override;

  [[nodiscard]] boost::asio::awaitable<std::expected<void, boost::system::error_code>> read_all_into(
      std::string& body, std::uint64_t limit) override;

  [[nodiscard]] boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_piece(
      std::span<char> into, std::uint64_t limit) override;

  bool held_back_until_continue() const override;

  bool fell_under_floor() const override { return fell_under_floor_; }

  // After the reply: whether the connection can serve a next request.
  bool leaves_connection_usable() const;

  // Reads and drops a body that the router left unread.
  boost::asio::awaitable<boost::system::error_code> skip_unread();

 private:
  // `streaming`: read_piece has begun and the body's end is not reached.
  enum class State { unread, streaming, consumed, failed };

  using BodyRead = std::expected<void, boost::system::error_code>;
  using PieceRead = std::expected<std::size_t, boost::system::error_code>;
  using ChunkParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  bool expects_continue() const;
  // Remembers a failure that the floor caused; gives `error` back.
  boost::system::error_code noted(boost::system::error_code error);
  // "100 Continue", once, before the first byte of a held-back body is read.
  [[nodiscard]] boost::asio::awaitable<BodyRead> release_held_back_body();

  [[nodiscard]] boost::asio::awaitable<BodyRead> read_body(std::string& body, std::uint64_t limit);
  [[nodiscard]] boost::asio::awaitable<BodyRead> read_declared(std::string& body, std::size_t length);
  [[nodiscard]] boost::asio::awaitable<BodyRead> read_chunked(std::string& body, std::uint64_t limit);
  [[nodiscard]] boost::asio::awaitable<PieceRead> read_declared_piece(std::span<char> into);
  // The chunks' data, decoded into `into` until it is full or the body ends.
  [[nodiscard]] boost::asio::awaitable<PieceRead> read_chunked_piece(std::span<char> into, std::uint64_t limit);
  [[nodiscard]] boost::asio::awaitable<PieceRead> read_chunked_into(std::span<char> into, std::uint64_t limit);

  LimitedConnection& connection_;
  boost::beast::flat_buffer& buffer_;
  HeaderParser& parser_;
  std::optional<FramingRefusal> refusal_;
  // Judged from the header at once: the parser moves into `chunks_` when a
  // chunked body is read.
  std::optional<std::uint64_t> declared_length_;
  bool expects_continue_ = false;
  std::optional<ChunkParser> chunks_;
  State state_ = State::unread;
  std::uint64_t unread_bytes_ = 0;  // of a streaming body
  bool continue_sent_ = false;
  bool fell_under_floor_ = false;
};

}  // namespace mirn::service
