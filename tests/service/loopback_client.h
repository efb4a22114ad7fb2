#pragma once

// The client side of tests that drive a whole service loop over loopback.

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace mirn::service::testing {

// Spins (without sleeping) until `done` holds; false after a long while, so
// that a broken test fails instead of hanging.
template <typename Predicate>
bool eventually(Predicate done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// One GET on a kept-alive connection; the reply's body.
inline std::string http_get(boost::asio::ip::tcp::socket& socket, std::string_view target) {
  boost::asio::write(socket, boost::asio::buffer("GET " + std::string{target} + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> response;
  boost::beast::http::read(socket, buffer, response);
  return response.body();
}

// True when the peer closed without sending a byte.
inline bool closed_unread(boost::asio::ip::tcp::socket& socket) {
  char byte = 0;
  boost::system::error_code error;
  const auto read = socket.read_some(boost::asio::buffer(&byte, 1), error);
  return read == 0 && (error == boost::asio::error::eof || error == boost::asio::error::connection_reset);
}

inline bool connection_refused(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::asio::ip::tcp::socket socket{io};
  boost::system::error_code error;
  socket.connect(endpoint, error);
  return error == boost::asio::error::connection_refused;
}

}  // namespace mirn::service::testing
