#include "service/api/upload/client_token.h"

#include <algorithm>
#include <cctype>

#include "common/ids.h"
#include "service/api/common/error_catalogue.h"

namespace mirn::api {
namespace {

constexpr std::size_t kClientTokenLength = 32;

bool is_ascii_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::expected<std::string, ApiError> resolve_client_token(std::string_view sent) {
  if (sent.empty()) return new_uuid_v4();
  if (sent.size() == kClientTokenLength && std::ranges::all_of(sent, is_ascii_hex)) return std::string(sent);
  return std::unexpected(ApiError(errors::upload_token_invalid));
}

}  // namespace mirn::api
