#include "service/api/guard_request.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

#include "service/api/common/api_error_response.h"
#include "service/api/common/client_address.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/reply.h"
#include "service/api/common/request_checks.h"
#include "service/api/common/route_table.h"
#include "service/api/common/security_headers.h"
#include "service/api/common/session_cookie.h"
#include "service/exchange/connection_security.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct RequestPermits {
  async::Permit all;
  async::Permit kind;
  async::Permit address;
};

// A body that fell under the connection's floor has timed out, whatever the
// handler made of its failed read, and its connection closes.
service::Reply finish(service::Reply reply, bool authenticated, const service::RequestBody& body) {
  if (body.fell_under_floor()) {
    reply = error_reply(errors::request_timeout);
    reply.message.set(http::field::connection, "close");
  }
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

// A body whose end is unknown leaves the connection without a next
// request: the reply says so, and the connection reads nothing more.
service::Reply refuse_framing(service::FramingRefusal refusal) {
  auto reply = refuse(refusal == service::FramingRefusal::unsupported_coding ? errors::transfer_encoding_unsupported
                                                                             : errors::transfer_encoding_invalid);
  reply.message.set(http::field::connection, "close");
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

[[nodiscard]] asio::awaitable<std::expected<ChunkAdmission, ApiError>> admit_chunk(
    GuardServices& services, const service::IncomingRequest& request, const RequestRoute& route,
    const asio::ip::address& client) {
  auto token = session_cookie(request.header);
  if (!token) co_return std::unexpected(ApiError{errors::auth_required});
  auto session = co_await services.lookup_session(std::move(*token), client);
  if (!session) co_return std::unexpected(ApiError{errors::session_invalid});
  if (!csrf_matches(request.header, session->csrf_token)) co_return std::unexpected(ApiError{errors::csrf_invalid});
  // A chunk path that the chunk route does not take has an empty id or one
  // with a further "/"; the id is taken byte for byte, not percent-decoded.
  if (!route.goes_to(Route::upload_chunk)) co_return std::unexpected(ApiError{errors::upload_id_invalid});
  auto admitting = services.admit_upload_chunk(std::string{route.match->upload_id}, session->id);
  auto admitted = co_await std::move(admitting);
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  co_return ChunkAdmission{
      .session = std::move(*session), .record = std::move(admitted->record), .permit = std::move(admitted->permit)};
}

// Shared by the time limit's wait and the continuation it may cancel; both
// run on the connection's strand.
struct LimitWatch {
  asio::cancellation_signal stop;
  bool fired = false;
  bool done = false;
};

// The continuation under the time limit; when the limit passes first, the
// continuation is cancelled and awaited, and handlers keep that prompt by
// awaiting their spawned work through cancellable waits. The wait is not
// raced with `||`: that would await the cancelled wait's completion, a
// hand-off between threads, before the reply could go out.
asio::awaitable<service::Reply> run_limited(GuardContinuation& next, GuardedRequest guarded,
                                            std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  auto watch = std::make_shared<LimitWatch>();
  asio::steady_timer deadline{executor, limit};
  deadline.async_wait([watch](boost::system::error_code error) {
    if (error || watch->done) return;
    watch->fired = true;
    watch->stop.emit(asio::cancellation_type::all);
  });
  // A cancellation of this request reaches the continuation as before.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  auto outer = cancellation.slot();
  if (outer.is_connected()) outer.assign([watch](asio::cancellation_type type) { watch->stop.emit(type); });
  auto finished =
      co_await asio::co_spawn(executor, next(std::move(guarded)),
                              asio::bind_cancellation_slot(watch->stop.slot(), asio::as_tuple(asio::use_awaitable)));
  auto& [failure, reply] = finished;
  watch->done = true;
  watch->stop.slot().clear();
  if (outer.is_connected()) outer.clear();
  deadline.cancel();
  if (watch->fired) co_return error_reply(errors::request_timeout);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(reply);
}

}  // namespace

asio::awaitable<service::Reply> guard_request(GuardServices& services, const service::IncomingRequest& request,
                                              GuardContinuation next, std::chrono::steady_clock::duration time_limit) {
  if (const auto refusal = request.body.refused_framing()) co_return refuse_framing(*refusal);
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
  GuardedRequest guarded{.route = match_request(method, target), .chunk = {}};
  if (guarded.route.chunk) {
    auto admitted = co_await admit_chunk(services, request, guarded.route, client);
    if (!admitted) co_return refuse(std::move(admitted.error()));
    guarded.chunk = std::move(*admitted);
  }

  if (!guarded.route.time_limited) {
    // Named: g++ 12 may destroy an argument built inside a co_await twice.
    auto continuing = next(std::move(guarded));
    auto reply = co_await std::move(continuing);
    co_return finish(std::move(reply), authenticated, request.body);
  }
  auto reply = co_await run_limited(next, std::move(guarded), time_limit);
  co_return finish(std::move(reply), authenticated, request.body);
}

}  // namespace mirn::api
