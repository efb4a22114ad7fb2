#include "support/http_client.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <nlohmann/json.hpp>

namespace mirn::testing {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

bool is_close(const error_code& error) { return error == asio::error::eof || error == asio::error::connection_reset; }

tcp::endpoint loopback_endpoint(std::string_view address, std::uint16_t port) {
  return {asio::ip::make_address_v4(std::string{address}), port};
}

}  // namespace

struct HttpClient::Connection {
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
  socket.connect(loopback_endpoint("127.0.0.1", port));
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

void HttpClient::send(std::string_view raw) { asio::write(connection_->socket, asio::buffer(raw.data(), raw.size())); }

void HttpClient::stop_sending() { connection_->socket.shutdown(tcp::socket::shutdown_send); }

Response HttpClient::receive(ReplyTo reply_to) {
  boost::beast::http::response_parser<boost::beast::http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(reply_to == ReplyTo::head);
  boost::beast::http::read(connection_->socket, connection_->buffer, parser);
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
  error_code error;
  const auto read = connection_->socket.read_some(asio::buffer(chunk), error);
  if (error && !is_close(error)) throw std::system_error{error};
  return {chunk.data(), read};
}

std::string HttpClient::read_until(std::string_view delimiter) {
  auto& buffer = connection_->buffer;
  std::string bytes{static_cast<const char*>(buffer.data().data()), buffer.size()};
  buffer.consume(buffer.size());
  asio::read_until(connection_->socket, asio::dynamic_buffer(bytes), std::string{delimiter});
  return bytes;
}

std::string HttpClient::read_exactly(std::size_t count) {
  auto& buffer = connection_->buffer;
  const auto buffered = std::min(count, buffer.size());
  std::string bytes{static_cast<const char*>(buffer.data().data()), buffered};
  buffer.consume(buffered);
  bytes.resize(count);
  asio::read(connection_->socket, asio::buffer(bytes.data() + buffered, count - buffered));
  return bytes;
}

std::string HttpClient::read_until_eof() {
  auto& buffer = connection_->buffer;
  std::string bytes{static_cast<const char*>(buffer.data().data()), buffer.size()};
  buffer.consume(buffer.size());
  error_code error;
  asio::read(connection_->socket, asio::dynamic_buffer(bytes), error);
  if (error != asio::error::eof) throw std::system_error{error};
  return bytes;
}

std::size_t HttpClient::discard_until_closed() {
  std::size_t count = connection_->buffer.size();
  connection_->buffer.consume(count);
  std::array<char, 64 * 1024> chunk{};
  error_code error;
  while (!error) count += connection_->socket.read_some(asio::buffer(chunk), error);
  if (!is_close(error)) throw std::system_error{error};
  return count;
}

bool HttpClient::closed_by_server() {
  if (connection_->buffer.size() > 0) return false;
  char byte = 0;
  error_code error;
  const auto read = connection_->socket.read_some(asio::buffer(&byte, 1), error);
  return read == 0 && is_close(error);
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
