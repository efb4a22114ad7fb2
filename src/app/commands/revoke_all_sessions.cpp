#include "app/commands/revoke_all_sessions.h"

#include "app/service_control/require_running_service.h"
#include "service/state/sessions/session_store.h"

namespace mirn::app {

PreparedCommand prepare_revoke_all_sessions(const std::shared_ptr<AppState>& state, const nlohmann::json&) {
  return CommandTask([state] { return revoke_all_sessions(state); });
}

boost::asio::awaitable<CommandResult> revoke_all_sessions(std::shared_ptr<AppState> state) {
  auto running = co_await require_running_service(*state);
  if (!running) co_return std::unexpected(std::move(running.error()));
  const auto& service = *running;

  auto ids = co_await service::take_all_sessions(*service);
  co_await service::release_session_resources(*service, std::move(ids), state->blocking_pool());
  service::emit_sessions_reset(*service);
  co_return std::string{kNullResult};
}

}  // namespace mirn::app
