#include "service/api/guard_request.h"

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

#include "service/api/common/api_error_response.h"
#include "service/api/common/client_address.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/request_checks.h"
#include "service/api/common/security_headers.h"
#include "service/api/common/session_cookie.h"
#include "service/api/reply.h"
#include "service/api/route_table.h"
#include "service/connection_security.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kUploadsPrefix = "/api/v1/uploads/";
constexpr std::string_view kCompleteSuffix = "/complete";

struct RequestPermits {
  async::Permit all;
  async::Permit kind;
  async::Permit address;
};

service::Reply finish(service::Reply reply, bool authenticated) {
  apply_security_headers(reply.message.base());
  if (!authenticated) reply.message.set(http::field::connection, "close");
  return reply;
}

// A refusal before the continuation: security headers only, the connection
// stays open.
service::Reply refuse(ApiError error) {
  auto reply = error_reply(std::move(error));
  apply_security_headers(reply.message.base());
  return reply;
}

asio::awaitable<std::optional<RequestPermits>> take_request_permits(GuardServices& services, bool authenticated,
                                                                     const asio::ip::address& client) {
  const RequestLimitSet limits = services.request_limits();
  auto all = limits.all->try_acquire();
  if (!all) co_return std::nullopt;
  auto kind = (authenticated ? limits.authenticated : limits.unauthenticated)->try_acquire();
  if (!kind) co_return std::nullopt;
  auto address = co_await limits.by_address->try_acquire(client);
  if (!address) co_return std::nullopt;
  co_return RequestPermits{std::move(*all), std::move(*kind), std::move(*address)};
}

bool is_chunk_request(http::verb method, std::string_view path) {
  return method == http::verb::patch && path.starts_with(kUploadsPrefix);
}

bool is_upload_completion(http::verb method, std::string_view path) {
  return method == http::verb::post && path.starts_with(kUploadsPrefix) && path.ends_with(kCompleteSuffix);
}

asio::awaitable<std::expected<ChunkPermitHandle, ApiError>> admit_chunk(GuardServices& services,
                                                                        const service::IncomingRequest& request,
                                                                        std::string_view path,
                                                                        const asio::ip::address& client) {
  auto token = session_cookie(request.header);
  if (!token) co_return std::unexpected(ApiError{errors::auth_required});
  auto session = co_await services.lookup_session(std::move(*token), client);
  if (!session) co_return std::unexpected(ApiError{errors::session_invalid});
  if (!csrf_matches(request.header, session->csrf_token)) co_return std::unexpected(ApiError{errors::csrf_invalid});
  // Taken from the path byte for byte, without percent-decoding.
  const std::string_view upload_id = path.substr(kUploadsPrefix.size());
  if (upload_id.empty() || upload_id.find('/') != std::string_view::npos) {
    co_return std::unexpected(ApiError{errors::upload_id_invalid});
  }
  auto admitted = co_await services.admit_upload_chunk(std::string{upload_id}, std::move(session->id));
  co_return admitted;
}

// The continuation under the time limit. The losing branch of `||` is
// cancelled and awaited; handlers keep that prompt by awaiting their
// spawned work through cancellable waits.
asio::awaitable<service::Reply> run_limited(GuardContinuation& next, ChunkPermitHandle permit,
                                            std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline{executor, limit};
  auto outcome = co_await (next(std::move(permit)) || deadline.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) co_return error_reply(errors::request_timeout);
  co_return std::move(std::get<0>(outcome));
}

}  // namespace

asio::awaitable<service::Reply> guard_request(GuardServices& services, const service::IncomingRequest& request,
                                              GuardContinuation next, std::chrono::steady_clock::duration time_limit) {
  const auto& peer = request.attributes.peer;
  const std::optional<asio::ip::address> peer_address =
      peer.port() == 0 && peer.address().is_unspecified() ? std::nullopt : std::optional{peer.address()};
  auto client_v4 = check_client_address(peer_address, services.service_address(), services.service_mask());
  if (!client_v4) co_return refuse(std::move(client_v4.error()));
  const asio::ip::address client{*client_v4};

  const std::string authority = service_authority(services.service_address(), services.service_port());
  if (!host_matches(request.header, authority)) co_return refuse(errors::host_rejected);
  const http::verb method = request.header.method();
  if (method_needs_origin(method) && !origin_matches(request.header, authority)) {
    co_return refuse(errors::origin_rejected);
  }

  bool authenticated = false;
  if (auto token = session_cookie(request.header)) {
    authenticated = co_await services.session_authenticates(std::move(*token), client);
  }
  if (authenticated && request.attributes.security &&
      !service::mark_connection_authenticated(*request.attributes.security)) {
    auto reply = refuse(errors::connection_capacity);
    reply.message.set(http::field::connection, "close");
    co_return reply;
  }

  auto permits = co_await take_request_permits(services, authenticated, client);
  if (!permits) co_return refuse(errors::request_limit);

  const std::string_view target{request.header.target().data(), request.header.target().size()};
  const std::string_view path = request_path(target);
  ChunkPermitHandle chunk_permit;
  if (is_chunk_request(method, path)) {
    auto admitted = co_await admit_chunk(services, request, path, client);
    if (!admitted) co_return refuse(std::move(admitted.error()));
    chunk_permit = std::move(*admitted);
  }

  if (is_upload_completion(method, path)) {
    auto reply = co_await next(std::move(chunk_permit));
    co_return finish(std::move(reply), authenticated);
  }
  auto reply = co_await run_limited(next, std::move(chunk_permit), time_limit);
  co_return finish(std::move(reply), authenticated);
}

}  // namespace mirn::api
