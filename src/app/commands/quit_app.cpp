#include "app/commands/quit_app.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/command_errors/command_texts.h"
#include "app/commands/command_arguments.h"
#include "app/commands/configure_firewall.h"
#include "async/lock_within.h"

namespace mirn::app {
namespace {

// How often a quit that waits for the lifecycle lock looks whether a
// firewall configuration holds it.
constexpr std::chrono::milliseconds kQuitLifecycleLook{200};

// Whatever the quit met, even a failure of its own, the program ends.
boost::asio::awaitable<void> quit_and_exit(std::shared_ptr<AppState> state) {
  try {
    [[maybe_unused]] auto quit = co_await quit_app(state, StopMode::end_transfers, UnsavedSettings::discard);
  } catch (...) {
  }
  state->shell()->request_exit(0);
}

}  // namespace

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
  for (;;) {
    // No service runs while a firewall configuration waits for its child,
    // and that wait may last as long as the administrator dialog stays open.
    if (end_firewall_configuration(*state)) break;
    auto lifecycle = co_await async::lock_within(state->lifecycle, kQuitLifecycleLook);
    if (!lifecycle) continue;
    auto stopped = co_await stop_running_service(*state, mode, *lifecycle);
    if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    break;
  }
  state->shell()->request_exit(0);
  co_return std::string{kNullResult};
}

void quit_for_session_end(const std::shared_ptr<AppState>& state) {
  boost::asio::co_spawn(state->executor(), quit_and_exit(state), boost::asio::detached);
}

}  // namespace mirn::app
