#pragma once

// A blocking phone connection to the service on 127.0.0.1 from any address
// of 127.0.0.0/8, so that tests can be several phones, and the reading of
// replies.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::testing {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

inline std::string code_of(const Response& response) {
  auto body = nlohmann::json::parse(response.body(), nullptr, false);
  if (!body.is_object() || !body.contains("code")) return "<no code>";
  return body["code"].get<std::string>();
}

inline std::string header_of(const Response& response, std::string_view name) {
  auto it = response.find(boost::beast::string_view{name.data(), name.size()});
  return it == response.end() ? std::string{"<none>"} : std::string{it->value()};
}

// One connection from `source` (an address of 127.0.0.0/8).
class PhoneConnection {
 public:
  PhoneConnection(std::uint16_t port, const std::string& source) : socket_(io_) {
    using boost::asio::ip::tcp;
    socket_.open(tcp::v4());
    socket_.bind({boost::asio::ip::make_address_v4(source), 0});
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void send(std::string_view raw) { boost::asio::write(socket_, boost::asio::buffer(raw.data(), raw.size())); }

  // The phone sends nothing more but still listens.
  void stop_sending() { socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }

  // The next response; `head` skips the body a HEAD reply announces.
  Response receive(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.skip(head);
    boost::beast::http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // True when the server closed the connection after what was read.
  bool closed_by_server() {
    if (buffer_.size() > 0) return false;
    boost::system::error_code error;
    char byte;
    socket_.read_some(boost::asio::buffer(&byte, 1), error);
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace mirn::testing
