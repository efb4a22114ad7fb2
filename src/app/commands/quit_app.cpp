#include "app/commands/quit_app.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_arguments.h"
#include "app/commands/command_texts.h"

namespace mirn::app {

PreparedCommand prepare_quit_app(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto force = read_bool_argument(args, "force");
  if (!force) return std::unexpected(std::move(force.error()));
  auto discard_unsaved = read_bool_argument(args, "discardUnsaved");
  if (!discard_unsaved) return std::unexpected(std::move(discard_unsaved.error()));
  const auto mode = *force ? StopMode::end_transfers : StopMode::refuse_while_transferring;
  const auto unsaved = *discard_unsaved ? UnsavedSettings::discard : UnsavedSettings::refuse_quit;
  return CommandTask([state, mode, unsaved] { return quit_app(state, mode, unsaved); });
}

boost::asio::awaitable<CommandResult> quit_app(std::shared_ptr<AppState> state, StopMode mode,
                                               UnsavedSettings unsaved) {
  if (state->unsaved_changes && unsaved == UnsavedSettings::refuse_quit) {
    co_return std::unexpected(command_error(CommandErrorCode::UnsavedChanges, texts::kUnsavedChanges));
  }
  auto stopping = stop_running_service(*state, mode);
  auto stopped = co_await std::move(stopping);
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  state->shell()->request_exit(0);
  co_return std::string{kNullResult};
}

}  // namespace mirn::app
