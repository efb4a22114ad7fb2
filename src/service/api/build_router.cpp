#include "service/api/build_router.h"

#include "service/api/auth/auth_handlers.h"
#include "service/api/service_guard_services.h"

namespace mirn::api {
namespace {

using Handler = boost::asio::awaitable<service::Reply> (*)(std::shared_ptr<service::ServiceState>, RouteRequest);

RouteHandler bind(std::shared_ptr<service::ServiceState> state, Handler handler) {
  return [state = std::move(state), handler](RouteRequest request) { return handler(state, std::move(request)); };
}

}  // namespace

RouteHandlers service_route_handlers(std::shared_ptr<service::ServiceState> state) {
  RouteHandlers handlers;
  handlers[Route::login] = bind(state, &login);
  handlers[Route::get_session] = bind(state, &get_session);
  handlers[Route::logout] = bind(state, &logout);
  return handlers;
}

service::RouterHandle build_router(std::shared_ptr<service::ServiceState> state, RouterOptions options) {
  auto guard = std::make_shared<ServiceGuardServices>(state);
  return make_phone_router(std::move(guard), service_route_handlers(std::move(state)), options);
}

}  // namespace mirn::api
