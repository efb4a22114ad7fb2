#include "service/pending_body.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace mirn::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::optional<std::uint64_t> PendingBody::declared_length() const {
  if (parser_.is_done()) return 0;
  if (auto length = parser_.content_length()) return *length;
  return std::nullopt;
}

asio::awaitable<std::expected<std::string, error_code>> PendingBody::read_all(std::uint64_t limit) {
  if (state_ != State::unread) co_return std::unexpected(make_error_code(asio::error::already_started));
  auto body = co_await read_body(limit);
  state_ = body ? State::consumed : State::failed;
  co_return body;
}

bool PendingBody::leaves_connection_usable() const {
  if (state_ == State::consumed || parser_.is_done()) return true;
  if (state_ == State::failed) return false;
  const auto length = declared_length();
  return length && *length <= kUnreadBodySkipLimit;
}

asio::awaitable<error_code> PendingBody::skip_unread() {
  if (state_ != State::unread || parser_.is_done()) co_return error_code{};
  auto body = co_await read_body(kUnreadBodySkipLimit);
  state_ = body ? State::consumed : State::failed;
  co_return body ? error_code{} : body.error();
}

asio::awaitable<std::expected<std::string, error_code>> PendingBody::read_body(std::uint64_t limit) {
  if (parser_.is_done()) co_return std::string{};
  // The parser checks a declared length against its limit only while it
  // reads the header, which had no limit; chunked bodies it checks itself.
  const auto length = parser_.content_length();
  if (length && *length > limit) co_return std::unexpected(make_error_code(http::error::body_limit));
  http::request_parser<http::string_body> body_parser{std::move(parser_)};
  body_parser.body_limit(limit);
  auto outcome = co_await http::async_read(connection_, buffer_, body_parser, as_result);
  const auto error = std::get<0>(outcome);
  if (error) co_return std::unexpected(error);
  co_return std::move(body_parser.get().body());
}

}  // namespace mirn::service
