#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/route_table.h"
#include "service/api/guard_services.h"
#include "service/api/router_options.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

// What the guard hands inward: the request's route, matched once, and what
// the chunk admission found (empty for every other request).
struct GuardedRequest {
  RequestRoute route;
  ChunkAdmission chunk;
};

// The rest of the stack behind the guard.
using GuardContinuation = std::function<boost::asio::awaitable<service::Reply>(GuardedRequest)>;

// The outermost layer of the phone API. In this order: client address,
// subnet, Host, Origin (POST, PUT, PATCH, DELETE), the session test, the
// connection's logged-in permit, the request permits, the chunk admission
// (a chunk by the route table: PATCH under "/api/v1/uploads/"), then the
// continuation, under the time limit where the route has one. Every
// reply gets the security headers; replies to unauthenticated requests and
// the CONNECTION_CAPACITY refusal also get "connection: close". Runs before
// any body byte is read.
boost::asio::awaitable<service::Reply> guard_request(
    GuardServices& services, const service::IncomingRequest& request, GuardContinuation next,
    std::chrono::steady_clock::duration time_limit = kHandlerTimeLimit);

}  // namespace mirn::api
