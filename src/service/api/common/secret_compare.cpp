#include "service/api/common/secret_compare.h"

#include <openssl/crypto.h>

#include "service/api/common/header_lookup.h"

namespace mirn::api {

bool secret_matches(std::string_view presented, std::string_view expected) noexcept {
  if (!is_printable_header_value(presented)) return false;
  if (presented.size() != expected.size()) return false;
  // A stored secret is never empty; an empty one must not let an empty
  // header through.
  if (expected.empty()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace mirn::api
