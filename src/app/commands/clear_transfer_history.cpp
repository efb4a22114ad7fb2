#include "app/commands/clear_transfer_history.h"

#include "app/commands/desktop_records.h"
#include "app/service_control/require_running_service.h"
#include "service/state/journal.h"

namespace mirn::app {

PreparedCommand prepare_clear_transfer_history(const std::shared_ptr<AppState>& state, const nlohmann::json&) {
  return CommandTask([state] { return clear_transfer_history(state); });
}

boost::asio::awaitable<CommandResult> clear_transfer_history(std::shared_ptr<AppState> state) {
  auto running = co_await require_running_service(*state);
  if (!running) co_return std::unexpected(std::move(running.error()));
  const auto& service = *running;

  co_await service::clear_finished_transfers(*service);
  auto status = co_await service::service_status_snapshot(*service);
  co_return service_status_result(status);
}

}  // namespace mirn::app
