#include "app/configuration/content_security_policy.h"

namespace mirn::app {

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string policy = "default-src 'self'; connect-src ";
  policy += kAppOrigin;
  policy += "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";
  for (const std::string_view hash : script_hashes) {
    policy += ' ';
    policy += hash;
  }
  policy += "; object-src 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace mirn::app
