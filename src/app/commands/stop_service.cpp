#include "app/commands/stop_service.h"

#include "app/commands/command_arguments.h"
#include "app/service_control/start_stop_texts.h"

namespace mirn::app {

PreparedCommand prepare_stop_service(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto force = read_bool_argument(args, "force");
  if (!force) return std::unexpected(std::move(force.error()));
  const auto mode = *force ? StopMode::end_transfers : StopMode::refuse_while_transferring;
  return CommandTask([state, mode] { return stop_service(state, mode); });
}

boost::asio::awaitable<CommandResult> stop_service(std::shared_ptr<AppState> state, StopMode mode) {
  auto stopped = co_await stop_running_service(*state, mode);
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  state->shell()->set_tray_tooltip(kMainTrayId, kTooltipStopped);
  state->shell()->emit_to_all_windows(kServiceStatusChanged, std::string{kStatusStoppedPayload});
  co_return std::string{kNullResult};
}

}  // namespace mirn::app
