#include "service/api/auth/session_check.h"

#include <optional>
#include <string>
#include <vector>

#include "service/api/common/error_catalogue.h"
#include "service/api/common/request_checks.h"
#include "service/api/common/session_cookie.h"
#include "service/state/sessions/same_address.h"
#include "service/state/sessions/session_lookup.h"
#include "service/state/sessions/session_store.h"

namespace mirn::api {

namespace asio = boost::asio;

asio::awaitable<std::expected<service::SessionRecord, ApiError>> require_session(
    const SessionContext& context, const boost::beast::http::fields& headers, asio::ip::address client,
    CsrfCheck csrf) {
  auto token = session_cookie(headers);
  if (!token) co_return std::unexpected(ApiError{errors::auth_required});
  auto session = co_await service::lookup_session(*context.state, *token, client, context.blocking_pool);
  if (!session) co_return std::unexpected(ApiError{errors::session_invalid});
  if (csrf == CsrfCheck::required && !csrf_matches(headers, session->csrf_token)) {
    co_return std::unexpected(ApiError{errors::csrf_invalid});
  }
  co_return std::move(*session);
}

asio::awaitable<std::expected<void, ApiError>> session_still_valid(const SessionContext& context,
                                                                   const service::SessionRecord& session) {
  const auto& state = context.state;
  const MonotonicTime now = state->clock->monotonic_now();
  std::optional<std::string> ended;
  bool valid = false;
  {
    auto guard = co_await state->sessions.lock();
    auto& sessions = *guard;
    if (auto it = sessions.find(session.token); it != sessions.end() && service::session_expired(it->second, now)) {
      ended = it->second.id;
      sessions.erase(it);
    }
    const auto it = sessions.find(session.token);
    valid = it != sessions.end() && it->second.id == session.id &&
            service::same_address(it->second.client_address, session.client_address);
  }
  if (ended) {
    const std::vector<std::string> ids{*ended};
    co_await service::release_session_resources(*state, ids, context.blocking_pool);
    service::emit_sessions_removed(*state, ids);
  }
  if (!valid) co_return std::unexpected(ApiError{errors::session_invalid});
  co_return std::expected<void, ApiError>{};
}

}  // namespace mirn::api
