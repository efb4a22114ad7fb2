#include "app/commands/rotate_access_code.h"

#include "app/commands/desktop_records.h"
#include "app/service_control/require_running_service.h"
#include "service/state/access_code.h"

namespace mirn::app {

PreparedCommand prepare_rotate_access_code(const std::shared_ptr<AppState>& state, const nlohmann::json&) {
  return CommandTask([state] { return rotate_access_code(state); });
}

boost::asio::awaitable<CommandResult> rotate_access_code(std::shared_ptr<AppState> state) {
  auto running = co_await require_running_service(*state);
  if (!running) co_return std::unexpected(std::move(running.error()));
  const auto& service = *running;
  co_return access_code_result(service::regenerate_access_code(*service));
}

}  // namespace mirn::app
