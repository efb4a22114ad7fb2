#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "service/api/common/upload_limits.h"
#include "service/api/router_options.h"
#include "service/exchange/router_handle.h"

namespace mirn::service {
struct ServiceState;
}  // namespace mirn::service

namespace mirn::api {

struct RouteHandlers;

// The phone-facing router of one service run, built once per start: the
// request guard over `state` outermost, then the routes under /api/v1 with
// their body limits, the 405 answer and the phone page. File work of the
// handlers runs on `blocking_pool`.
service::RouterHandle build_router(std::shared_ptr<service::ServiceState> state,
                                   boost::asio::any_io_executor blocking_pool, RouterOptions options = {});

// The route handlers over `state`.
RouteHandlers service_route_handlers(std::shared_ptr<service::ServiceState> state,
                                     boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::api
