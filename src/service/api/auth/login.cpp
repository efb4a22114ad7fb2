#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "common/ids.h"
#include "common/rfc3339.h"
#include "domain/shares/client_label.h"
#include "service/api/auth/auth_handlers.h"
#include "service/api/auth/auth_texts.h"
#include "service/api/common/body_rejection.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/header_lookup.h"
#include "service/api/common/header_names.h"
#include "service/api/common/reply.h"
#include "service/api/common/request_readers.h"
#include "service/exchange/connection_security.h"
#include "service/state/access_code.h"
#include "service/state/sessions/same_address.h"
#include "service/state/sessions/session_store.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Content type before any body byte, then the body under the route's limit,
// then the record.
[[nodiscard]] asio::awaitable<std::expected<AuthRequest, BodyRejection>> read_login_body(const RouteRequest& request) {
  if (!is_json_content_type(first_header(request.incoming.header, http::field::content_type))) {
    co_return std::unexpected(BodyRejection::content_type);
  }
  auto body = co_await request.incoming.body.read_all(request.body_limit);
  if (!body) {
    co_return std::unexpected(body.error() == http::error::body_limit ? BodyRejection::too_large
                                                                      : BodyRejection::unreadable);
  }
  co_return read_auth_request(*body);
}

std::string lockout_key(const RouteRequest& request, const asio::ip::address& client) {
  if (const auto& security = request.incoming.attributes.security) return security->client_key();
  return "ip:" + client.to_string();
}

std::string user_agent_text(const http::fields& headers) {
  const auto value = first_header(headers, http::field::user_agent);
  if (!value || !is_printable_header_value(*value)) return std::string{kUnknownUserAgent};
  return std::string{*value};
}

std::optional<ApiError> access_refusal(service::AccessCheck check) {
  switch (check) {
    case service::AccessCheck::accepted:
      return std::nullopt;
    case service::AccessCheck::wrong:
      return errors::code_invalid(kAccessCodeDigits);
    case service::AccessCheck::client_locked:
      return ApiError{errors::code_blocked};
    case service::AccessCheck::service_locked:
      return ApiError{errors::service_code_blocked};
  }
  return ApiError{errors::code_blocked};
}

struct Admission {
  std::vector<std::string> swept;
  std::optional<ApiError> refusal;
};

// Under the store lock: sweep the expired sessions, then the capacity and
// the per-address limit, then the insert; atomic against other logins.
asio::awaitable<Admission> admit_session(service::ServiceState& state, service::SessionRecord record) {
  Admission admission;
  auto guard = co_await state.sessions.lock();
  auto& sessions = *guard;
  admission.swept = service::collect_expired_session_ids(sessions, record.created_instant);
  service::session_retain_expired(sessions, record.created_instant);
  if (sessions.size() >= kMaxSessions) {
    admission.refusal = ApiError{errors::session_capacity};
  } else if (service::count_sessions_for_address(sessions, record.client_address) >= kMaxSessionsPerAddress) {
    admission.refusal = ApiError{errors::session_client_limit};
  } else {
    std::string token = record.token;
    sessions.emplace(std::move(token), std::move(record));
  }
  co_return admission;
}

service::Reply session_started(std::string_view token) {
  auto reply = empty_reply(http::status::no_content);
  std::string cookie{kSessionCookieName};
  cookie += '=';
  cookie += token;
  cookie += kSessionCookieAttributes;
  reply.message.set(http::field::set_cookie, cookie);
  return reply;
}

}  // namespace

asio::awaitable<service::Reply> login(SessionContext context, RouteRequest request) {
  const auto& state = context.state;
  auto body = co_await read_login_body(request);
  if (!body) co_return error_reply(errors::auth_body_invalid(body.error()));
  const asio::ip::address client = request.incoming.attributes.peer.address();

  const auto check = service::verify_access_code(*state, lockout_key(request, client), body->code);
  if (auto refusal = access_refusal(check)) co_return error_reply(std::move(*refusal));

  const std::string user_agent = user_agent_text(request.incoming.header);
  const MonotonicTime now = state->clock->monotonic_now();
  const std::string now_text = format_rfc3339(state->clock->wall_now());
  service::SessionRecord record;
  record.id = new_uuid_v4();
  record.token = random_token(kSessionTokenBytes);
  record.csrf_token = random_token(kCsrfTokenBytes);
  auto device_name = shares::normalize_device_name(body->device_name);
  if (!device_name) co_return error_reply(errors::device_name_invalid(shares::kMaxDeviceNameCharacters));
  record.device_name = std::move(*device_name);
  record.client_name = shares::client_label(user_agent);
  record.created_at = now_text;
  record.last_activity_at = now_text;
  record.created_instant = now;
  record.last_activity_instant = now;
  record.client_address = client;
  const service::SessionRecord announced = record;

  auto admission = co_await admit_session(*state, std::move(record));
  if (!admission.swept.empty()) {
    co_await service::release_session_resources(*state, admission.swept, context.blocking_pool);
    service::emit_sessions_removed(*state, admission.swept);
  }
  if (admission.refusal) co_return error_reply(std::move(*admission.refusal));
  service::emit_session_upsert(*state, announced);
  co_return session_started(announced.token);
}

}  // namespace mirn::api
