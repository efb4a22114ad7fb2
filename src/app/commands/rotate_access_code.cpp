#include "app/commands/rotate_access_code.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_texts.h"
#include "app/service_control/running_service.h"
#include "service/state/access_code.h"

namespace mirn::app {

PreparedCommand prepare_rotate_access_code(const std::shared_ptr<AppState>& state, const nlohmann::json&) {
  return CommandTask([state] { return rotate_access_code(state); });
}

boost::asio::awaitable<CommandResult> rotate_access_code(std::shared_ptr<AppState> state) {
  auto service = co_await running_service(*state);
  if (!service)
    co_return std::unexpected(command_error(CommandErrorCode::ServiceNotRunning, texts::kServiceNotRunning));
  co_return compact_json(service::regenerate_access_code(*service));
}

}  // namespace mirn::app
