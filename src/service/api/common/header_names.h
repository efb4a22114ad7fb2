#pragma once

#include <string_view>

namespace mirn::api {

// The cookie that carries the session token.
inline constexpr std::string_view kSessionCookieName = "mirn_session";

// The header that carries the session's CSRF token on state-changing calls.
inline constexpr std::string_view kCsrfHeaderName = "x-mirn-csrf";

}  // namespace mirn::api
