#include "app/commands/get_service_status.h"

#include "app/commands/desktop_records.h"
#include "app/status/current_service_status.h"

namespace mirn::app {

PreparedCommand prepare_get_service_status(const std::shared_ptr<AppState>& state, const nlohmann::json&) {
  return CommandTask([state] { return get_service_status(state); });
}

boost::asio::awaitable<CommandResult> get_service_status(std::shared_ptr<AppState> state) {
  auto status = co_await current_service_status(*state);
  co_return service_status_result(status);
}

}  // namespace mirn::app
