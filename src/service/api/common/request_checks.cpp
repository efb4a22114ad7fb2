#include "service/api/common/request_checks.h"

#include "service/api/common/header_lookup.h"
#include "service/api/common/header_names.h"
#include "service/api/common/secret_compare.h"
#include "service/api/common/security_headers.h"

namespace mirn::api {
namespace http = boost::beast::http;

namespace {

std::string_view printable_or_empty(std::optional<std::string_view> value) {
  return value && is_printable_header_value(*value) ? *value : std::string_view{};
}

}  // namespace

std::string_view first_printable_header(const http::fields& headers, http::field name) {
  return printable_or_empty(first_header(headers, name));
}

std::string_view first_printable_header(const http::fields& headers, std::string_view name) {
  return printable_or_empty(first_header(headers, name));
}

bool host_matches(const http::fields& headers, std::string_view service_authority) {
  // With two Host lines a proxy or cache in front may have taken the other
  // one for the target: which of them is right is not for us to guess.
  if (headers.count(http::field::host) != 1) return false;
  return first_printable_header(headers, http::field::host) == service_authority;
}

bool method_needs_origin(http::verb method) noexcept {
  switch (method) {
    case http::verb::post:
    case http::verb::put:
    case http::verb::patch:
    case http::verb::delete_:
      return true;
    default:
      return false;
  }
}

bool origin_matches(const http::fields& headers, std::string_view service_authority) {
  return first_printable_header(headers, http::field::origin) == expected_origin(service_authority);
}

bool csrf_matches(const http::fields& headers, std::string_view csrf_token) {
  return secret_matches(first_printable_header(headers, kCsrfHeaderName), csrf_token);
}

}  // namespace mirn::api
