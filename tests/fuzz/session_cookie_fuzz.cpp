// The session token from the Cookie headers: only the first header counts;
// a token is one piece of it, never holds ";" and stands in the header
// right after "mirn_session=".

#include <string>

#include <boost/beast/http/fields.hpp>

#include "fuzz/fuzz_check.h"
#include "service/api/common/session_cookie.h"

using mirn::fuzz::check;

MIRN_FUZZ_TARGET {
  // Each line of the input is one Cookie header, in order.
  std::string_view text = mirn::fuzz::as_text(data, size);
  boost::beast::http::fields headers;
  std::string first;
  bool any = false;
  while (!text.empty() || !any) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!any) first = line;
    headers.insert(boost::beast::http::field::cookie, line);
    any = true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  const auto token = mirn::api::session_cookie(headers);
  if (!token) return 0;
  check(token->find(';') == std::string::npos, "a token is one piece");
  check(!token->ends_with(' ') && !token->ends_with('\t'), "a token's piece is trimmed at its end");
  check(first.find("mirn_session=" + *token) != std::string::npos, "a token comes from the first header");
  for (const char c : *token) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte == '\t' || (byte >= 0x20 && byte <= 0x7e), "a token holds only printable bytes");
  }
  return 0;
}
