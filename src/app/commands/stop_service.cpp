#include "app/commands/stop_service.h"

#include "app/commands/command_arguments.h"
#include "app/service_control/service_texts.h"
#include "app/service_control/stop_running_service.h"

namespace mirn::app {

PreparedCommand prepare_stop_service(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto force = read_bool_argument(args, "force");
  if (!force) return std::unexpected(std::move(force.error()));
  return CommandTask([state, force = *force] { return stop_service(state, force); });
}

boost::asio::awaitable<CommandResult> stop_service(std::shared_ptr<AppState> state, bool force) {
  auto stopping = stop_running_service(*state, force);
  auto stopped = co_await std::move(stopping);
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  state->shell()->set_tray_tooltip(kMainTrayId, kTooltipStopped);
  state->shell()->emit_to_all_windows(kServiceStatusChanged, std::string{kStatusStoppedPayload});
  co_return std::string{kNullResult};
}

}  // namespace mirn::app
