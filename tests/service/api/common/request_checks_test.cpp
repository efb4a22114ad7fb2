/*
 * Covers the checks on where a request comes from: the Host and Origin headers against the
 * service's own address, the token header against the expected token, and the peer address against
 * the service's IPv4 subnet. The header checks compare text as it was sent, without normalising
 * case, zeros or a trailing slash, and a missing header counts as a mismatch. The address check
 * does not answer yes or no but returns the IPv4 address it accepted or the catalogue error to
 * reply with.
 */
#include "service/api/common/request_checks.h"

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>

#include "service/api/common/client_address.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/secret_compare.h"

namespace mirn::api {
namespace {

namespace http = boost::beast::http;
namespace ip = boost::asio::ip;

constexpr std::string_view kAuthority = "192.168.1.20:8765";

// Builds headers with a single field. insert() appends where set() would replace, and the test
// with two Host lines relies on that.
http::fields with(http::field name, std::string_view value) {
  http::fields headers;
  headers.insert(name, boost::beast::string_view{value.data(), value.size()});
  return headers;
}

TEST(ServiceAuthority, IsDottedDecimalAndPort) {
  EXPECT_EQ(service_authority(ip::make_address_v4("192.168.1.20"), 8765), kAuthority);
  EXPECT_EQ(service_authority(ip::make_address_v4("10.0.0.7"), 1024), "10.0.0.7:1024");
}

TEST(HostCheck, ComparesTheOnlyHostByteForByte) {
  const std::string refused[] = {
      "192.168.1.20",
      "192.168.001.20:8765",
      "192.168.1.20.:8765",
      "192.168.1.20 :8765",
      "192.168.1.20:08765",
      "192.168.1.20:8765\x80",
      "",
  };
  EXPECT_TRUE(host_matches(with(http::field::host, kAuthority), kAuthority));
  for (const auto& host : refused) EXPECT_FALSE(host_matches(with(http::field::host, host), kAuthority)) << host;
  EXPECT_FALSE(host_matches(http::fields{}, kAuthority));

  // Two Host lines are refused in either order.
  using Lines = std::pair<std::string_view, std::string_view>;
  // Both orders are needed: a check that looked at just the first line, or just the last, would
  // pass in one of the two rounds.
  for (const auto& [first, second] : {Lines{"evil.example", kAuthority}, Lines{kAuthority, "evil.example"}}) {
    auto two = with(http::field::host, first);
    two.insert(http::field::host, second);
    EXPECT_FALSE(host_matches(two, kAuthority)) << first;
  }
}

TEST(OriginCheck, AppliesToStateChangingMethodsOnly) {
  for (auto method : {http::verb::post, http::verb::put, http::verb::patch, http::verb::delete_}) {
    EXPECT_TRUE(method_needs_origin(method)) << http::to_string(method);
  }
  // Beast reports a method it does not recognise as verb::unknown. That falls on this side too, so
  // the rule is a list of the four verbs above and not everything but GET and HEAD.
  for (auto method : {http::verb::get, http::verb::head, http::verb::options, http::verb::trace, http::verb::connect,
                      http::verb::unknown}) {
    EXPECT_FALSE(method_needs_origin(method)) << http::to_string(method);
  }
}

TEST(OriginCheck, ComparesWithTheServiceOrigin) {
  // An origin is scheme and authority without a path, so a trailing slash alone makes the first
  // value differ. The word null is what browsers send for an opaque origin.
  const std::string refused[] = {
      "http://192.168.1.20:8765/",
      "https://192.168.1.20:8765",
      "http://192.168.1.20:8766",
      "http://192.168.1.20",
      "null",
      "HTTP://192.168.1.20:8765",
  };
  EXPECT_TRUE(origin_matches(with(http::field::origin, "http://192.168.1.20:8765"), kAuthority));
  for (const auto& origin : refused) {
    EXPECT_FALSE(origin_matches(with(http::field::origin, origin), kAuthority)) << origin;
  }
  EXPECT_FALSE(origin_matches(http::fields{}, kAuthority));
}

TEST(CsrfCheck, NeedsTheExactTokenInThePrintableHeader) {
  const std::string token = "abcdefghijklmnopqrstuvwxyz012345";
  // X-Mirn-Csrf has no value in http::field, so the helper above cannot build it and the field is
  // inserted by name.
  auto csrf = [](std::string_view value) {
    http::fields headers;
    headers.insert("X-Mirn-Csrf", boost::beast::string_view{value.data(), value.size()});
    return headers;
  };
  EXPECT_TRUE(csrf_matches(csrf(token), token));
  EXPECT_FALSE(csrf_matches(csrf(token + "x"), token));
  // The token has 32 characters. This puts a blank in place of the q at index 16, and 16 + 1 + 15
  // keeps the length, so the refusal cannot come from a length test. The C3 case below keeps it as
  // well with 31 + 1.
  EXPECT_FALSE(csrf_matches(csrf(token.substr(0, 16) + " " + token.substr(17)), token));
  EXPECT_FALSE(csrf_matches(csrf("Abcdefghijklmnopqrstuvwxyz012345"), token));
  EXPECT_FALSE(csrf_matches(csrf(token.substr(0, 31) + "\xC3"), token));
  EXPECT_FALSE(csrf_matches(http::fields{}, token));
}

TEST(SecretMatches, RefusesUnprintableOrEmptySecrets) {
  EXPECT_TRUE(secret_matches("12345678", "12345678"));
  EXPECT_FALSE(secret_matches("12345679", "12345678"));
  EXPECT_FALSE(secret_matches("1234567", "12345678"));
  // The explicit length of 8 keeps the NUL inside the view. Both sides are equal here and in the
  // empty case below, yet neither pair matches, so an empty expected secret cannot be met by an
  // empty value.
  EXPECT_FALSE(secret_matches(std::string_view{"1234567\0", 8}, std::string_view{"1234567\0", 8}));
  EXPECT_FALSE(secret_matches("", ""));
}

TEST(ClientAddressCheck, RefusesUnknownIpv6AndForeignPeers) {
  auto service = ip::make_address_v4("192.168.1.20");
  auto mask = ip::make_address_v4("255.255.255.0");
  struct Case {
    std::optional<ip::address> peer;
    std::optional<ApiError> error;
  };
  const Case cases[] = {
      {ip::make_address("192.168.1.77"), std::nullopt},
      {ip::make_address("192.168.1.255"), std::nullopt},
      {std::nullopt, errors::client_unknown},
      {ip::make_address("::1"), errors::ipv4_required},
      {ip::make_address("::ffff:192.168.1.77"), errors::ipv4_required},
      // One bit under the mask differs.
      {ip::make_address("192.168.0.77"), errors::outside_subnet},
      {ip::make_address("10.0.0.1"), errors::outside_subnet},
  };
  for (const auto& c : cases) {
    auto result = check_client_address(c.peer, service, mask);
    if (c.error) {
      // The case without a peer ends up in this branch, so the message must not dereference it
      // unchecked.
      EXPECT_EQ(result, std::unexpected(*c.error)) << (c.peer ? c.peer->to_string() : "none");
    } else {
      // ASSERT_TRUE leaves the test on failure, which keeps the next line from reading a result
      // that holds an error.
      ASSERT_TRUE(result.has_value()) << c.peer->to_string();
      EXPECT_EQ(*result, c.peer->to_v4());
    }
  }
}

TEST(ClientAddressCheck, SubnetTestUsesTheMaskAsGiven) {
  auto service = ip::make_address_v4("10.1.2.3");
  EXPECT_TRUE(in_same_subnet(ip::make_address_v4("10.1.250.9"), service, ip::make_address_v4("255.255.0.0")));
  EXPECT_FALSE(in_same_subnet(ip::make_address_v4("10.1.2.4"), service, ip::make_address_v4("255.255.255.255")));
  EXPECT_TRUE(in_same_subnet(ip::make_address_v4("172.16.0.1"), service, ip::make_address_v4("0.0.0.0")));
}

}  // namespace
}  // namespace mirn::api
