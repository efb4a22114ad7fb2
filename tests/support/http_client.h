#pragma once

// A blocking HTTP/1.1 client for tests that speak to a real server on
// 127.0.0.1: whole requests as raw bytes (so tests can send malformed
// ones), replies read as Beast parses them or as the raw bytes the server
// wrote, and the server's closing of the connection. Every call waits at
// most kWaitBound (support/bounded_wait.h) for the server: one that waits
// in vain fails the test and throws WaitExpired, saying what did not come.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace mirn::testing {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Whether the reply answers a HEAD request: its body is announced, not sent.
enum class ReplyTo { other, head };

class HttpClient {
 public:
  // Connects to 127.0.0.1:`port`, from `source` (an address of 127.0.0.0/8,
  // so that a test can be several phones) when one is given. Throws when
  // the connection is not made.
  explicit HttpClient(std::uint16_t port, std::string_view source = {});
  // Takes over the client end of a connection a test made itself (its
  // native handle, released by its first owner).
  static HttpClient adopt(int native_socket);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  void send(std::string_view raw);
  // Sends nothing more but still listens.
  void stop_sending();

  // The next response (bodies up to 64 MiB).
  Response receive(ReplyTo reply_to = ReplyTo::other);
  Response exchange(std::string_view raw, ReplyTo reply_to = ReplyTo::other);
  // A plain GET of `target` on this connection.
  Response get(std::string_view target);

  // Raw bytes as they arrive: at least one, at most 64 KiB; empty once the
  // server has closed (orderly or by reset).
  std::string read_some();
  // Everything read once `delimiter` has arrived; may run past it when the
  // server sent more at once.
  std::string read_until(std::string_view delimiter);
  // Exactly `count` bytes; throws when the connection ends before.
  std::string read_exactly(std::size_t count);
  // Everything up to the server's orderly close; throws on a reset.
  std::string read_until_eof();
  // Reads and drops bytes until the server closes; their count.
  std::size_t discard_until_closed();

  // True when the server closed the connection (by FIN or reset) before
  // sending another byte after what was read.
  bool closed_by_server();

 private:
  HttpClient();

  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// The value of the reply's header `name`; "<none>" when it has none.
std::string header_of(const Response& response, std::string_view name);
// The "code" of a JSON error body; "<no code>" when the body has none.
std::string code_of(const Response& response);

// True when nothing listens on `address`:`port`.
bool connection_refused(std::uint16_t port, std::string_view address = "127.0.0.1");

}  // namespace mirn::testing
