#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "service/api/auth/session_check.h"
#include "service/api/phone_router.h"

// The handlers of a session's life on the phone side.
namespace mirn::api {

// POST /api/v1/auth: trades the access code for a session cookie.
boost::asio::awaitable<service::Reply> login(SessionContext context, RouteRequest request);

// GET /api/v1/session: the service id, the session's CSRF token, which
// shares are on and the upload size limit.
boost::asio::awaitable<service::Reply> get_session(SessionContext context, RouteRequest request);

// POST /api/v1/logout: ends the session, releases what it held, clears the
// cookie.
boost::asio::awaitable<service::Reply> logout(SessionContext context, RouteRequest request);

// The session limits that login keeps.
inline constexpr std::size_t kMaxSessions = 128;
inline constexpr std::size_t kMaxSessionsPerAddress = 4;

}  // namespace mirn::api
