#include "service/api/common/session_cookie.h"

#include <string_view>

#include "service/api/common/header_lookup.h"
#include "service/api/common/header_names.h"

namespace mirn::api {
namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> session_cookie(const boost::beast::http::fields& headers) {
  auto it = headers.find(boost::beast::http::field::cookie);
  if (it == headers.end()) return std::nullopt;
  std::string_view value{it->value().data(), it->value().size()};
  if (!is_printable_header_value(value)) return std::nullopt;

  std::string prefix{kSessionCookieName};
  prefix += '=';
  while (true) {
    auto end = value.find(';');
    std::string_view piece = trim_blanks(value.substr(0, end));
    if (piece.starts_with(prefix)) return std::string{piece.substr(prefix.size())};
    if (end == std::string_view::npos) return std::nullopt;
    value.remove_prefix(end + 1);
  }
}

}  // namespace mirn::api
