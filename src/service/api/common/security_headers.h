#pragma once

#include <array>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace mirn::api {

struct SecurityHeader {
  std::string_view name;
  std::string_view value;
};

// The fixed headers of every reply of the phone-facing server, in the order
// in which they are applied.
inline constexpr std::array<SecurityHeader, 9> kSecurityHeaders{{
    {"cache-control", "no-store"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "no-referrer"},
    {"x-frame-options", "DENY"},
    {"cross-origin-opener-policy", "same-origin"},
    {"cross-origin-resource-policy", "same-origin"},
    {"x-permitted-cross-domain-policies", "none"},
    {"permissions-policy", "camera=(), microphone=(), geolocation=()"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data: blob:; "
     "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'"},
}};

// Sets the security headers on a reply (any Beast response binds here),
// replacing every header of the same name that a handler set. Status and
// body stay as they are.
void apply_security_headers(boost::beast::http::fields& headers);

// The only accepted Origin: "http://" and the service authority
// ("address:port"), without a trailing slash.
std::string expected_origin(std::string_view service_authority);

}  // namespace mirn::api
