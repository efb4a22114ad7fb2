#pragma once

#include <string_view>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

// The request guard's checks that need no service state. Each header is
// taken from its first occurrence (Host must occur once); an absent value
// or one that breaks the printable rule counts as the empty text.
namespace mirn::api {

std::string_view first_printable_header(const boost::beast::http::fields& headers, boost::beast::http::field name);
std::string_view first_printable_header(const boost::beast::http::fields& headers, std::string_view name);

// The request has exactly one Host line, and it equals the service
// authority byte for byte: no case folding, no default port, no trailing
// dot, no trimming.
bool host_matches(const boost::beast::http::fields& headers, std::string_view service_authority);

// POST, PUT, PATCH and DELETE must name the service's own page as Origin.
bool method_needs_origin(boost::beast::http::verb method) noexcept;

// Origin equals expected_origin(service_authority) byte for byte.
bool origin_matches(const boost::beast::http::fields& headers, std::string_view service_authority);

// The CSRF header equals the session's token (constant-time comparison).
bool csrf_matches(const boost::beast::http::fields& headers, std::string_view csrf_token);

}  // namespace mirn::api
