#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/route_table.h"
#include "service/api/common/upload_limits.h"
#include "service/api/guard_request.h"
#include "service/api/guard_services.h"
#include "service/api/router_options.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

// One request as a route handler receives it, after the guard.
struct RouteRequest {
  const service::IncomingRequest& incoming;
  // The largest body the handler may read.
  std::uint64_t body_limit;
  // The {id} path segment, as received (not percent-decoded).
  std::string_view upload_id;
  // For an admitted upload chunk: its session, upload record and permit
  // pair, from here on owned by the chunk handler.
  ChunkAdmission chunk;
};

using RouteHandler = std::function<boost::asio::awaitable<service::Reply>(RouteRequest)>;

// The handlers of the route table, by route, each with the service state
// already bound.
struct RouteHandlers {
  std::array<RouteHandler, kRouteCount> by_route;

  RouteHandler& operator[](Route route) { return by_route[static_cast<std::size_t>(route)]; }
  const RouteHandler& operator[](Route route) const { return by_route[static_cast<std::size_t>(route)]; }
};

// The phone-facing router over a guard and a set of handlers: the guard
// outermost, then the route table with its body limits, the 405 answer with
// its "allow" header, HEAD served by GET handlers without a body, and the
// phone page for every other path.
service::RouterHandle make_phone_router(std::shared_ptr<GuardServices> guard, RouteHandlers handlers,
                                        RouterOptions options = {});

}  // namespace mirn::api
