#include "service/api/phone_router.h"

#include <string>
#include <utility>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "service/api/common/api_error_response.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/phone_page_fallback.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

service::Reply whole(StringResponse response) { return service::Reply{std::move(response), nullptr}; }

bool status_has_no_body(unsigned status) { return status < 200 || status == 204 || status == 304; }

// A HEAD reply: the GET reply's status and headers, its length kept, no body.
service::Reply strip_for_head(service::Reply reply) {
  auto& message = reply.message;
  const bool has_length = message.find(http::field::content_length) != message.end();
  if (!reply.stream && !has_length && !status_has_no_body(message.result_int())) {
    message.content_length(message.body().size());
  }
  message.body().clear();
  reply.stream.reset();
  return reply;
}

class PhoneRouter final : public service::Router {
 public:
  PhoneRouter(std::shared_ptr<GuardServices> guard, RouteHandlers handlers, RouterOptions options)
      : guard_(std::move(guard)), handlers_(std::move(handlers)), options_(options) {}

  asio::awaitable<service::Reply> handle(service::IncomingRequest& request) override {
    auto inner = [this, &request](GuardedRequest guarded) { return dispatch(request, std::move(guarded)); };
    auto reply = co_await guard_request(*guard_, request, inner, options_.handler_time_limit);
    if (request.header.method() == http::verb::head) co_return strip_for_head(std::move(reply));
    co_return reply;
  }

 private:
  // Goes where the guard's match of the route points; the path is not
  // matched again.
  asio::awaitable<service::Reply> dispatch(const service::IncomingRequest& request, GuardedRequest guarded) {
    const RequestRoute& route = guarded.route;
    const std::string_view target{request.header.target().data(), request.header.target().size()};
    if (!route.match) co_return whole(serve_phone_asset(target));
    if (!route.choice) co_return whole(not_offered(route.match->path));

    const RouteHandler& handler = handlers_[route.choice->route];
    // A route whose handler this build does not carry is not served.
    if (!handler) co_return whole(api_error_response(errors::not_found));
    // Built as a local: g++ 12 copies an aggregate temporary inside a
    // co_await expression and destroys it twice, which would give the
    // chunk permit back twice.
    RouteRequest route_request{request, body_limit(route.choice->route), route.match->upload_id,
                               std::move(guarded.chunk)};
    auto reply = co_await handler(std::move(route_request));
    co_return reply;
  }

  static StringResponse not_offered(RoutePath path) {
    auto response = method_not_allowed();
    if (response.find(http::field::allow) == response.end()) response.set(http::field::allow, allowed_methods(path));
    return response;
  }

  std::shared_ptr<GuardServices> guard_;
  RouteHandlers handlers_;
  RouterOptions options_;
};

}  // namespace

service::RouterHandle make_phone_router(std::shared_ptr<GuardServices> guard, RouteHandlers handlers,
                                        RouterOptions options) {
  return std::make_shared<PhoneRouter>(std::move(guard), std::move(handlers), options);
}

}  // namespace mirn::api
