#include "service/api/build_router.h"

#include "service/api/auth/auth_handlers.h"
#include "service/api/auth/session_check.h"
#include "service/api/directory/list_downloads.h"
#include "service/api/download/download_routes.h"
#include "service/api/phone_router.h"
#include "service/api/service_guard_services.h"
#include "service/api/upload/chunk/chunk_route.h"
#include "service/api/upload/upload_routes.h"
#include "service/state/service_state.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using State = std::shared_ptr<service::ServiceState>;
using AuthHandler = asio::awaitable<service::Reply> (*)(SessionContext, RouteRequest);

RouteHandler bind_auth(SessionContext context, AuthHandler handler) {
  return [context = std::move(context), handler](RouteRequest request) { return handler(context, std::move(request)); };
}

std::shared_ptr<const UploadRoutes> upload_routes_over(const SessionContext& sessions) {
  UploadRoutes routes;
  routes.context.service = sessions.state;
  routes.context.blocking_pool = sessions.blocking_pool;
  routes.context.session_still_valid = [sessions](const service::SessionRecord& session) {
    return session_still_valid(sessions, session);
  };
  routes.require_session = [sessions](const boost::beast::http::fields& headers, asio::ip::address client,
                                      CsrfCheck csrf) { return require_session(sessions, headers, client, csrf); };
  return std::make_shared<const UploadRoutes>(std::move(routes));
}

void add_upload_routes(RouteHandlers& handlers, std::shared_ptr<const UploadRoutes> routes) {
  handlers[Route::create_upload] = [routes](RouteRequest request) {
    return create_upload_route(*routes, request.incoming, request.body_limit);
  };
  handlers[Route::get_upload_status] = [routes](RouteRequest request) {
    return upload_status_route(*routes, request.incoming, request.upload_id);
  };
  handlers[Route::upload_chunk] = [routes](RouteRequest request) {
    return upload_chunk_route(*routes, request.incoming, request.upload_id, std::move(request.chunk),
                              request.body_limit);
  };
  handlers[Route::cancel_upload] = [routes](RouteRequest request) {
    return cancel_upload_route(*routes, request.incoming, request.upload_id);
  };
  handlers[Route::complete_upload] = [routes](RouteRequest request) {
    return complete_upload_route(*routes, request.incoming, request.upload_id);
  };
}

void add_download_routes(RouteHandlers& handlers, const SessionContext& sessions) {
  auto routes = std::make_shared<const SessionRoutes>(SessionRoutes{
      sessions.state, sessions.blocking_pool,
      [sessions](const boost::beast::http::fields& headers, asio::ip::address client) {
        return require_session(sessions, headers, client, CsrfCheck::not_required);
      },
      [sessions](const service::SessionRecord& session) { return session_still_valid(sessions, session); }});
  handlers[Route::list_downloads] = [routes](RouteRequest request) {
    return list_downloads(*routes, request.incoming);
  };
  handlers[Route::download_file] = [routes](RouteRequest request) { return download_file(*routes, request.incoming); };
  handlers[Route::head_download] = [routes](RouteRequest request) { return head_download(*routes, request.incoming); };
}

}  // namespace

RouteHandlers service_route_handlers(State state, asio::any_io_executor blocking_pool) {
  const SessionContext sessions{std::move(state), std::move(blocking_pool)};
  RouteHandlers handlers;
  handlers[Route::login] = bind_auth(sessions, &login);
  handlers[Route::get_session] = bind_auth(sessions, &get_session);
  handlers[Route::logout] = bind_auth(sessions, &logout);
  add_download_routes(handlers, sessions);
  add_upload_routes(handlers, upload_routes_over(sessions));
  return handlers;
}

service::RouterHandle build_router(State state, asio::any_io_executor blocking_pool, RouterOptions options) {
  auto guard = std::make_shared<ServiceGuardServices>(state, blocking_pool);
  auto handlers = service_route_handlers(std::move(state), std::move(blocking_pool));
  return make_phone_router(std::move(guard), std::move(handlers), options);
}

}  // namespace mirn::api
