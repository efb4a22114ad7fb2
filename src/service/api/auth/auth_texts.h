#pragma once

#include <string_view>

namespace mirn::api {

// The User-Agent stand-in when the header is missing or not printable.
inline constexpr std::string_view kUnknownUserAgent = "Mobiler Browser";

// Appended to "mirn_session=<token>" when a session begins.
inline constexpr std::string_view kSessionCookieAttributes = "; Path=/; HttpOnly; SameSite=Strict";

// Overwrites the session cookie with an empty one that the browser drops.
inline constexpr std::string_view kLogoutCookie = "mirn_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";

// The access code has this many digits; CODE_INVALID names it.
inline constexpr std::size_t kAccessCodeDigits = 8;

inline constexpr std::size_t kSessionTokenBytes = 32;
inline constexpr std::size_t kCsrfTokenBytes = 24;

}  // namespace mirn::api
