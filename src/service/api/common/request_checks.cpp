#include "service/api/common/request_checks.h"

#include "service/api/common/header_names.h"
#include "service/api/common/header_text.h"
#include "service/api/common/secret_compare.h"
#include "service/api/common/security_headers.h"

namespace mirn::api {
namespace http = boost::beast::http;

namespace {

template <class Name>
std::string_view first_printable(const http::fields& headers, Name name) {
  auto it = headers.find(name);
  if (it == headers.end()) return {};
  std::string_view value{it->value().data(), it->value().size()};
  return is_printable_header_value(value) ? value : std::string_view{};
}

}  // namespace

std::string_view first_printable_header(const http::fields& headers, http::field name) {
  return first_printable(headers, name);
}

std::string_view first_printable_header(const http::fields& headers, std::string_view name) {
  return first_printable(headers, boost::beast::string_view{name.data(), name.size()});
}

bool host_matches(const http::fields& headers, std::string_view service_authority) {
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
  return secret_matches(first_printable_header(headers, csrf_header_name), csrf_token);
}

}  // namespace mirn::api
