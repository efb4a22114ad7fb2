#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "service/api/common/api_error.h"

namespace mirn::api {

// The resume token of a new upload: an empty one becomes a fresh UUID v4
// text (which never has the client's 32-digit form, so no client can name
// it later); exactly 32 ASCII hexadecimal digits are kept as sent, case
// included; anything else is UPLOAD_TOKEN_INVALID.
[[nodiscard]] std::expected<std::string, ApiError> resolve_client_token(std::string_view sent);

}  // namespace mirn::api
