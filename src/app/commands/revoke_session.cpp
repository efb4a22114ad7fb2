#include "app/commands/revoke_session.h"

#include "app/command_errors/command_texts.h"
#include "app/commands/command_arguments.h"
#include "app/service_control/require_running_service.h"
#include "service/state/sessions/session_store.h"

namespace mirn::app {

PreparedCommand prepare_revoke_session(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto session_id = read_text_argument(args, "sessionId");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  return CommandTask([state, id = std::move(*session_id)] { return revoke_session(state, id); });
}

boost::asio::awaitable<CommandResult> revoke_session(std::shared_ptr<AppState> state, std::string session_id) {
  auto running = co_await require_running_service(*state);
  if (!running) co_return std::unexpected(std::move(running.error()));
  const auto& service = *running;

  const bool removed = co_await service::take_session(*service, session_id);
  if (!removed) co_return std::unexpected(command_error(CommandErrorCode::SessionNotFound, texts::kSessionNotFound));

  auto releasing = service::release_session_resources(*service, {session_id}, state->blocking_pool());
  co_await std::move(releasing);
  service::emit_sessions_removed(*service, {session_id});
  co_return std::string{kNullResult};
}

}  // namespace mirn::app
