/*
 * Checks how the session token is taken from the Cookie header. The value is cut at semicolons,
 * blanks and tabs around a piece are trimmed, and the first piece with the right name gives the
 * token. No match is std::nullopt, while a cookie with an empty value gives an empty string, so
 * the two stay distinct.
 */
#include "service/api/common/session_cookie.h"

#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>

namespace mirn::api {
namespace {

namespace http = boost::beast::http;

std::optional<std::string> cookie_of(std::string_view value) {
  http::fields headers;
  headers.insert(http::field::cookie, boost::beast::string_view{value.data(), value.size()});
  return session_cookie(headers);
}

TEST(SessionCookie, TakesTheFirstMatchingPiece) {
  struct Case {
    std::string value;
    std::optional<std::string> token;
  };
  // The name must match byte for byte right up to the equals sign. What follows is taken as it
  // stands, with quotes and further equals signs as part of the token.
  const Case cases[] = {
      {"a=1; mirn_session=T; b=2", "T"},
      {"  a=1 ;\t mirn_session=T \t;b=2 ", "T"},
      {"mirn_session=A; mirn_session=B", "A"},
      {"mirn_session=", ""},
      {"mirn_session=a=b", "a=b"},
      {"mirn_session=\"q\"", "\"q\""},
      {"MIRN_SESSION=T", std::nullopt},
      {"mirn_session =T", std::nullopt},
      {"mirn_sessionX=T", std::nullopt},
      {"xmirn_session=T", std::nullopt},
      {"", std::nullopt},
      // One byte outside the printable rule hides every cookie of the header.
      {"mirn_session=T; b=\xC3\xA4", std::nullopt},
      {"mirn_session=T; b=\x7F", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_of(c.value), c.token) << c.value;
}

TEST(SessionCookie, ReadsOnlyTheFirstCookieHeader) {
  http::fields headers;
  EXPECT_EQ(session_cookie(headers), std::nullopt);
  headers.insert(http::field::cookie, "a=1");
  headers.insert(http::field::cookie, "mirn_session=T");
  // The first header is well formed but has no match, and the search still does not move on to the
  // second.
  EXPECT_EQ(session_cookie(headers), std::nullopt);
}

}  // namespace
}  // namespace mirn::api
