#include "support/http_client.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "support/bounded_wait.h"

namespace mirn::testing {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

bool is_close(const error_code& error) { return error == asio::error::eof || error == asio::error::connection_reset; }

// `text` with its line breaks written out, for a failure's message.
std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    switch (c) {
      case '\r':
        shown += "\\r";
        break;
      case '\n':
        shown += "\\n";
        break;
      default:
        shown += c;
    }
  }
  return shown;
}

tcp::endpoint loopback_endpoint(std::string_view address, std::uint16_t port) {
  return {asio::ip::make_address_v4(std::string{address}), port};
}

}  // namespace

struct HttpClient::Connection {
  struct Outcome {
    error_code error;
    std::size_t transferred = 0;
  };

  // Runs the operation that `start` begins on `socket` (handing it the
  // handler) to its end. One the server leaves unfinished for kWaitBound
  // is cancelled and fails the test: `what` says what did not come.
  template <typename Start>
  Outcome finish(std::string_view what, Start start) {
    std::optional<Outcome> outcome;
    start([&outcome](error_code error, std::size_t transferred) { outcome = Outcome{error, transferred}; });
    const auto ended = [&outcome] { return outcome.has_value(); };
    if (run_until(io, ended)) return *outcome;
    error_code ignored;
    socket.cancel(ignored);
    (void)run_until(io, ended);
    wait_expired(what);
  }

  asio::io_context io;
  tcp::socket socket{io};
  // Bytes read past the last parsed reply.
  boost::beast::flat_buffer buffer;
};

HttpClient::HttpClient(std::uint16_t port, std::string_view source) : connection_(std::make_unique<Connection>()) {
  auto& socket = connection_->socket;
  if (!source.empty()) {
    socket.open(tcp::v4());
    socket.bind(loopback_endpoint(source, 0));
  }
  const auto connected = connection_->finish("the connection to the server", [&](auto handler) {
    socket.async_connect(loopback_endpoint("127.0.0.1", port),
                         [handler = std::move(handler)](error_code error) mutable { handler(error, 0); });
  });
  if (connected.error) throw boost::system::system_error(connected.error, "connect");
}

HttpClient::HttpClient() : connection_(std::make_unique<Connection>()) {}

HttpClient HttpClient::adopt(int native_socket) {
  HttpClient client;
  client.connection_->socket.assign(tcp::v4(), native_socket);
  return client;
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

void HttpClient::send(std::string_view raw) {
  const auto sent = connection_->finish("the server to take the bytes sent", [&](auto handler) {
    asio::async_write(connection_->socket, asio::buffer(raw.data(), raw.size()), std::move(handler));
  });
  if (sent.error) throw boost::system::system_error(sent.error, "write");
}

void HttpClient::stop_sending() { connection_->socket.shutdown(tcp::socket::shutdown_send); }

Response HttpClient::receive(ReplyTo reply_to) {
  boost::beast::http::response_parser<boost::beast::http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(reply_to == ReplyTo::head);
  const auto read = connection_->finish("a whole reply", [&](auto handler) {
    boost::beast::http::async_read(connection_->socket, connection_->buffer, parser, std::move(handler));
  });
  if (read.error) throw boost::system::system_error(read.error);
  return parser.release();
}

Response HttpClient::exchange(std::string_view raw, ReplyTo reply_to) {
  send(raw);
  return receive(reply_to);
}

Response HttpClient::get(std::string_view target) {
  return exchange("GET " + std::string{target} + " HTTP/1.1\r\nHost: h\r\n\r\n");
}

std::string HttpClient::read_some() {
  auto& buffer = connection_->buffer;
  if (buffer.size() > 0) {
    std::string bytes{static_cast<const char*>(buffer.data().data()), buffer.size()};
    buffer.consume(buffer.size());
    return bytes;
  }
  std::array<char, 64 * 1024> chunk{};
  const auto read = connection_->finish("a byte or the server's close", [&](auto handler) {
    connection_->socket.async_read_some(asio::buffer(chunk), std::move(handler));
  });
  if (read.error && !is_close(read.error)) throw std::system_error{read.error};
  return {chunk.data(), read.transferred};
}

std::string HttpClient::read_until(std::string_view delimiter) {
  auto& buffer = connection_->buffer;
  std::string bytes{static_cast<const char*>(buffer.data().data()), buffer.size()};
  buffer.consume(buffer.size());
  // Appended, not joined with +: g++ 12 warns (-Wrestrict) on a literal
  // joined to a temporary in an optimised build.
  std::string what = "\"";
  what += printable(delimiter);
  what += "\" from the server";
  const auto read = connection_->finish(what, [&](auto handler) {
    asio::async_read_until(connection_->socket, asio::dynamic_buffer(bytes), std::string{delimiter},
                           std::move(handler));
  });
  if (read.error) throw boost::system::system_error(read.error);
  return bytes;
}

std::string HttpClient::read_exactly(std::size_t count) {
  auto& buffer = connection_->buffer;
  const auto buffered = std::min(count, buffer.size());
  std::string bytes{static_cast<const char*>(buffer.data().data()), buffered};
  buffer.consume(buffered);
  bytes.resize(count);
  const auto read = connection_->finish(std::to_string(count) + " bytes from the server", [&](auto handler) {
    asio::async_read(connection_->socket, asio::buffer(bytes.data() + buffered, count - buffered), std::move(handler));
  });
  if (read.error) throw boost::system::system_error(read.error);
  return bytes;
}

std::string HttpClient::read_until_eof() {
  auto& buffer = connection_->buffer;
  std::string bytes{static_cast<const char*>(buffer.data().data()), buffer.size()};
  buffer.consume(buffer.size());
  const auto read = connection_->finish("the server's orderly close", [&](auto handler) {
    asio::async_read(connection_->socket, asio::dynamic_buffer(bytes), std::move(handler));
  });
  if (read.error != asio::error::eof) throw std::system_error{read.error};
  return bytes;
}

std::size_t HttpClient::discard_until_closed() {
  std::size_t count = connection_->buffer.size();
  connection_->buffer.consume(count);
  std::array<char, 64 * 1024> chunk{};
  error_code error;
  while (!error) {
    const auto read = connection_->finish("the server's close", [&](auto handler) {
      connection_->socket.async_read_some(asio::buffer(chunk), std::move(handler));
    });
    count += read.transferred;
    error = read.error;
  }
  if (!is_close(error)) throw std::system_error{error};
  return count;
}

bool HttpClient::closed_by_server() {
  if (connection_->buffer.size() > 0) return false;
  char byte = 0;
  const auto read = connection_->finish("a byte or the server's close", [&](auto handler) {
    connection_->socket.async_read_some(asio::buffer(&byte, 1), std::move(handler));
  });
  return read.transferred == 0 && is_close(read.error);
}

std::string header_of(const Response& response, std::string_view name) {
  auto it = response.find(boost::beast::string_view{name.data(), name.size()});
  return it == response.end() ? std::string{"<none>"} : std::string{it->value()};
}

std::string code_of(const Response& response) {
  auto body = nlohmann::json::parse(response.body(), nullptr, false);
  if (!body.is_object() || !body.contains("code") || !body["code"].is_string()) return "<no code>";
  return body["code"].get<std::string>();
}

bool connection_refused(std::uint16_t port, std::string_view address) {
  asio::io_context io;
  tcp::socket socket{io};
  error_code error;
  socket.connect(loopback_endpoint(address, port), error);
  return error == asio::error::connection_refused;
}

}  // namespace mirn::testing
