#pragma once

// What a connection hands the phone API's router for one request, and what
// the router hands back. The router sees the header before any body byte is
// read, so its guard can refuse a request whose body it will never read.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "service/exchange/request_framing.h"
#include "service/exchange/router_handle.h"

namespace mirn::platform {
class OpenFile;
}

namespace mirn::service {

class ConnectionSecurity;

using RequestHeader = boost::beast::http::request_header<>;
using ReplyMessage = boost::beast::http::response<boost::beast::http::string_body>;

// The attributes attached to every request before the router sees it.
struct RequestAttributes {
  boost::asio::ip::tcp::endpoint peer;
  std::shared_ptr<ConnectionSecurity> security;
};

// The body of the current request, still unread. Whatever the router leaves
// unread is skipped or ends the connection after the reply.
class RequestBody {
 public:
  virtual ~RequestBody() = default;

  // The declared length: 0 without a body, none for a chunked body.
  virtual std::optional<std::uint64_t> declared_length() const = 0;

  // Set when the request's framing leaves the body's end unknown: the body
  // cannot be read, and the connection closes after the reply.
  virtual std::optional<FramingRefusal> refused_framing() const { return std::nullopt; }

  // Reads the whole body if it holds at most `limit` bytes. A larger body
  // fails with boost::beast::http::error::body_limit; the connection then
  // closes after the reply. A chunked body is given memory for `limit`
  // bytes at once, which it fills as it arrives. May be called once.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::string, boost::system::error_code>> read_all(
      std::uint64_t limit) = 0;

  // As read_all, into `body`, reusing the memory it holds when that is
  // large enough: a caller that keeps its buffers spares a large body the
  // page faults of fresh memory. May be called once, instead of read_all.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, boost::system::error_code>> read_all_into(
      std::string& body, std::uint64_t limit) {
    auto read = co_await read_all(limit);
    if (!read) co_return std::unexpected(read.error());
    body = std::move(*read);
    co_return std::expected<void, boost::system::error_code>{};
  }

  // The next bytes of the body, for a caller that handles the body while it
  // arrives: fills `into` whole, or up to the body's end, and gives the
  // number of bytes; 0 once the body has been read whole. A declared length
  // over `limit` fails at once with body_limit, as does a chunked body once
  // its chunks pass it; a body that ends early fails with partial_message.
  // After a failure, or a stop half-way, the connection closes after the
  // reply. Instead of read_all, not beside it.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_piece(
      std::span<char> into, std::uint64_t limit) = 0;

  // The client announced "Expect: 100-continue" and has not had it yet: it
  // sends the body only after "100 Continue", which the first read of the
  // body sends. A reply given without reading such a body is final; the
  // connection closes after it, since the client may send the body anyway.
  virtual bool held_back_until_continue() const { return false; }

  // Every read of a body keeps the connection's floor, whatever its framing
  // and route: one that arrives slower fails with a time-out, and this then
  // says so. Such a request is answered as timed out, and the connection
  // closes after the reply.
  virtual bool fell_under_floor() const { return false; }
};

// Where a reply stream's body goes: the connection, after the head.
class BodySink {
 public:
  virtual ~BodySink() = default;

  // Sends every byte of `pieces`, in order.
  [[nodiscard]] virtual boost::asio::awaitable<boost::system::error_code> write(
      std::span<const boost::asio::const_buffer> pieces) = 0;

  // One send of up to `length` bytes of `file` from `offset`, straight
  // from the file, once the socket can take bytes: gives the bytes sent,
  // at least one, or 0 when the file ends at `offset`. Fails with
  // asio::error::operation_not_supported, nothing sent, where the file
  // cannot be sent this way; the stream then writes it from memory.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> send_file(
      const platform::OpenFile& file, std::uint64_t offset, std::size_t length) = 0;
};

// A reply body produced piece by piece (a file download).
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;

  // The next pieces, in order, sent with one write where the socket takes
  // them; no piece ends the body. They stay valid until the next call,
  // which the connection makes only after sending them. An error cuts the
  // reply off and ends the connection.
  [[nodiscard]] virtual boost::asio::awaitable<
      std::expected<std::span<const boost::asio::const_buffer>, boost::system::error_code>>
  next_pieces() = 0;

  // Sends the whole body into `sink`: an error cuts the reply off and ends
  // the connection. By default piece by piece from next_pieces; a stream
  // whose bytes lie in a file may send them from the file instead.
  [[nodiscard]] virtual boost::asio::awaitable<boost::system::error_code> write_body(BodySink& sink) {
    for (;;) {
      auto pieces = co_await next_pieces();
      if (!pieces) co_return pieces.error();
      if (pieces->empty()) co_return boost::system::error_code{};
      const auto error = co_await sink.write(*pieces);
      if (error) co_return error;
    }
  }
};

struct Reply {
  // Status and headers; without `stream`, also the whole body. A reply
  // without "content-length" and without `stream` gets one from its body.
  ReplyMessage message;
  // When set, the body comes from here and "content-length" must be set.
  std::unique_ptr<ReplyStream> stream;
};

struct IncomingRequest {
  const RequestHeader& header;
  RequestBody& body;
  RequestAttributes attributes;
};

// The phone API's router, shared by every connection of one service run.
class Router {
 public:
  virtual ~Router() = default;
  // `request` outlives the returned awaitable; its caller awaits it at once.
  virtual boost::asio::awaitable<Reply> handle(IncomingRequest& request) = 0;
};

}  // namespace mirn::service
