#include "app/commands/quit_app.h"

#include "app/commands/command_arguments.h"
#include "app/commands/command_texts.h"
#include "app/service_control/stop_running_service.h"

namespace mirn::app {

PreparedCommand prepare_quit_app(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto force = read_bool_argument(args, "force");
  if (!force) return std::unexpected(std::move(force.error()));
  auto discard_unsaved = read_bool_argument(args, "discardUnsaved");
  if (!discard_unsaved) return std::unexpected(std::move(discard_unsaved.error()));
  return CommandTask(
      [state, force = *force, discard = *discard_unsaved] { return quit_app(state, force, discard); });
}

boost::asio::awaitable<CommandResult> quit_app(std::shared_ptr<AppState> state, bool force, bool discard_unsaved) {
  if (state->unsaved_changes && !discard_unsaved) {
    co_return std::unexpected(command_error(CommandErrorCode::UnsavedChanges, texts::kUnsavedChanges));
  }
  auto stopping = stop_running_service(*state, force);
  auto stopped = co_await std::move(stopping);
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  state->shell()->request_exit(0);
  co_return std::string{kNullResult};
}

}  // namespace mirn::app
