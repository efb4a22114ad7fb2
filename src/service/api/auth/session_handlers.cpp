#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/field.hpp>

#include "service/api/auth/auth_handlers.h"
#include "service/api/auth/auth_texts.h"
#include "service/api/auth/session_check.h"
#include "service/api/common/phone_bodies.h"
#include "service/api/common/reply.h"
#include "service/api/common/run_on_its_own.h"
#include "service/state/sessions/session_store.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Removes the session by its id and, when this call removed it, releases
// what it held and tells the window. Runs as a task of its own so that the
// time limit never cuts it half-way.
asio::awaitable<bool> end_session(SessionContext context, std::string session_id) {
  const auto& state = context.state;
  const bool removed = co_await service::take_session(*state, session_id);
  if (!removed) co_return false;
  const std::vector<std::string> ids{std::move(session_id)};
  co_await service::release_session_resources(*state, ids, context.blocking_pool);
  service::emit_sessions_removed(*state, ids);
  co_return true;
}

}  // namespace

asio::awaitable<service::Reply> get_session(SessionContext context, RouteRequest request) {
  const auto& state = context.state;
  auto session = co_await require_session(context, request.incoming.header, request.incoming.attributes.peer.address(),
                                          CsrfCheck::not_required);
  if (!session) co_return error_reply(std::move(session.error()));
  const SessionBootstrap bootstrap{state->service_id, session->csrf_token, state->download_root.has_value(),
                                   state->upload_inbox.has_value(), state->settings.max_upload_bytes};
  // Ids and tokens are ASCII: writing them cannot fail.
  auto body = write_session_bootstrap_body(bootstrap).value();
  co_return json_reply(http::status::ok, std::move(body));
}

asio::awaitable<service::Reply> logout(SessionContext context, RouteRequest request) {
  auto session = co_await require_session(context, request.incoming.header, request.incoming.attributes.peer.address(),
                                          CsrfCheck::required);
  if (!session) co_return error_reply(std::move(session.error()));
  auto executor = co_await asio::this_coro::executor;
  // Whether this call or a concurrent one removed the session, the caller
  // is logged out; a task that ended without a result fails the request.
  auto ended = co_await run_on_its_own(executor, end_session(context, session->id));
  if (!ended) throw std::runtime_error("the logout's task ended without a result");
  auto reply = empty_reply(http::status::no_content);
  reply.message.set(http::field::set_cookie, kLogoutCookie);
  co_return reply;
}

}  // namespace mirn::api
