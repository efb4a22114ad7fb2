#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "service/api/guard_services.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

inline constexpr std::chrono::seconds kHandlerTimeLimit{120};

// The rest of the stack behind the guard; it receives what the guard found
// for an admitted upload chunk (empty for every other request).
using GuardContinuation = std::function<boost::asio::awaitable<service::Reply>(ChunkAdmission)>;

// The outermost layer of the phone API. In this order: client address,
// subnet, Host, Origin (POST, PUT, PATCH, DELETE), the session test, the
// connection's logged-in permit, the request permits, the chunk admission
// (PATCH under "/api/v1/uploads/"), then the continuation under the time
// limit (POST ".../complete" under "/api/v1/uploads/" has none). Every
// reply gets the security headers; replies to unauthenticated requests and
// the CONNECTION_CAPACITY refusal also get "connection: close". Runs before
// any body byte is read.
boost::asio::awaitable<service::Reply> guard_request(GuardServices& services, const service::IncomingRequest& request,
                                                     GuardContinuation next,
                                                     std::chrono::steady_clock::duration time_limit = kHandlerTimeLimit);

}  // namespace mirn::api
