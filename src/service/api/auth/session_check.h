#pragma once

#include <expected>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "service/api/common/api_error.h"
#include "service/api/common/csrf_check.h"
#include "service/state/service_state.h"
#include "service/state/session_record.h"

namespace mirn::api {

// What the session checks work on: the running service, and the blocking
// pool on which an ended session's file work runs.
struct SessionContext {
  std::shared_ptr<service::ServiceState> state;
  boost::asio::any_io_executor blocking_pool;
};

// Who is calling: the live session of the cookie's token for this client
// address, refreshed (an expired one is ended), and for state-changing
// calls the CSRF header equal to its token. AUTH_REQUIRED without a cookie,
// SESSION_INVALID without a live session, CSRF_INVALID on a wrong header
// (the refresh stays). Gives a copy of the session.
[[nodiscard]] boost::asio::awaitable<std::expected<service::SessionRecord, ApiError>> require_session(
    const SessionContext& context, const boost::beast::http::fields& headers, boost::asio::ip::address client,
    CsrfCheck csrf);

// Asked again before long work commits: the session of `session` still
// exists under its token, with its id and address, and is not expired (an
// expired one is ended here). Refreshes nothing; SESSION_INVALID otherwise.
[[nodiscard]] boost::asio::awaitable<std::expected<void, ApiError>> session_still_valid(
    const SessionContext& context, const service::SessionRecord& session);

}  // namespace mirn::api
