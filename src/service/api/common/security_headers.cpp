#include "service/api/common/security_headers.h"

namespace mirn::api {

void apply_security_headers(boost::beast::http::fields& headers) {
  for (const auto& [name, value] : kSecurityHeaders) headers.set(name, value);
}

std::string expected_origin(std::string_view service_authority) {
  std::string origin = "http://";
  origin += service_authority;
  return origin;
}

}  // namespace mirn::api
