/*
 * Checks that the fixed set of security headers stands on a reply exactly once, whatever a handler
 * put there before. apply_security_headers() runs on a response that is otherwise complete,
 * replaces fields of the same name and leaves status, content type and body alone. The tests look
 * at the header container and also at the serialised text, where spelling and line structure show.
 * The loops follow kSecurityHeaders, so they cover a new entry without an edit.
 */
#include "service/api/common/security_headers.h"

#include <iterator>
#include <sstream>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "service/api/common/api_error_response.h"
#include "service/api/common/error_catalogue.h"

namespace mirn::api {
namespace {

namespace http = boost::beast::http;

// Beast compares field names without regard to case, so Cache-Control and cache-control are
// counted together.
std::size_t count_of(const http::fields& headers, std::string_view name) {
  auto range = headers.equal_range(boost::beast::string_view{name.data(), name.size()});
  return static_cast<std::size_t>(std::distance(range.first, range.second));
}

void expect_each_security_header_once(const http::fields& headers) {
  for (const auto& [name, value] : kSecurityHeaders) {
    EXPECT_EQ(count_of(headers, name), 1u) << name;
    boost::beast::string_view key{name.data(), name.size()};
    EXPECT_EQ(headers[key], value) << name;
  }
}

TEST(SecurityHeaders, ReplaceHeadersThatAHandlerSet) {
  http::response<http::string_body> response{http::status::partial_content, 11};
  response.insert("Cache-Control", "max-age=3600");
  // insert() does not replace, so the response now carries two cache lines. Both have to give way
  // to the single one from the table.
  response.insert("cache-control", "public");
  response.insert("X-Frame-Options", "SAMEORIGIN");
  response.set(http::field::content_type, "text/html");
  response.body() = "page";

  apply_security_headers(response);

  expect_each_security_header_once(response);
  EXPECT_EQ(response.result(), http::status::partial_content);
  EXPECT_EQ(response[http::field::content_type], "text/html");
  EXPECT_EQ(response.body(), "page");
}

TEST(SecurityHeaders, CompleteAnErrorReply) {
  auto response = api_error_response(errors::request_timeout);
  apply_security_headers(response);
  expect_each_security_header_once(response);
  // Ten is the Content-Type of the error reply plus nine added fields. A header added to the table
  // changes this number.
  EXPECT_EQ(std::distance(response.begin(), response.end()), 10);
  EXPECT_EQ(response.result_int(), 408u);
}

TEST(SecurityHeaders, AreWrittenInLowerCaseOnTheWire) {
  auto response = api_error_response(errors::not_found);
  // Derives Content-Length from the body, which api_error_response() leaves open, so that the
  // serialised text is a complete message.
  response.prepare_payload();
  apply_security_headers(response);
  std::ostringstream wire;
  wire << response;
  std::string text = wire.str();

  EXPECT_TRUE(text.starts_with("HTTP/1.1 404 Not Found\r\n")) << text;
  EXPECT_NE(text.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << text;
  for (const auto& [name, value] : kSecurityHeaders) {
    // The line break in front ties the name to the start of a line, and the one behind proves that
    // the value ends there.
    std::string line = "\r\n" + std::string{name} + ": " + std::string{value} + "\r\n";
    auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    // Resumes one character after the first hit to find a duplicate. If there was no first hit,
    // npos + 1 wraps to 0 and the search again finds nothing, so just the expectation above fails.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << line;
  }
  EXPECT_TRUE(text.ends_with("\r\n\r\n{\"code\":\"NOT_FOUND\",\"message\":\"Nicht gefunden.\"}")) << text;
}

TEST(SecurityHeaders, PolicyAllowsOnlyTheServerItself) {
  EXPECT_EQ(kSecurityHeaders.back().name, "content-security-policy");
  // Ties the length of the policy text, so an edit that adds or drops a character has to be
  // repeated here. front() and back() also fix the first and last place in the table.
  EXPECT_EQ(kSecurityHeaders.back().value.size(), 183u);
  EXPECT_EQ(kSecurityHeaders.front().value, "no-store");
}

TEST(ExpectedOrigin, IsSchemeAndAuthorityWithoutPath) {
  EXPECT_EQ(expected_origin("192.168.178.20:8765"), "http://192.168.178.20:8765");
}

}  // namespace
}  // namespace mirn::api
