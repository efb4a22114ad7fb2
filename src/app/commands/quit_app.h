#pragma once

#include "app/commands/command_table.h"
#include "app/service_control/stop_running_service.h"

namespace mirn::app {

// What a quit does with settings changed in the window but not saved.
enum class UnsavedSettings { refuse_quit, discard };

// Arguments: force and discardUnsaved (booleans).
[[nodiscard]] PreparedCommand prepare_quit_app(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

// Refused first while there are unsaved changes (also with force); then the
// service is stopped as by stop_service and the shell asked to exit with 0.
// A firewall configuration that waits for its elevated child is not waited
// for: its child is ended and the shell asked to exit at once.
[[nodiscard]] boost::asio::awaitable<CommandResult> quit_app(std::shared_ptr<AppState> state, StopMode mode,
                                                             UnsavedSettings unsaved);

// The session's end (a termination signal, the session bus gone), when nobody can be asked: a quit that ends
// running transfers with the service (their partial files discarded as a stop does) and drops unsaved
// settings; the shell is asked to exit with 0 whatever the stop met. Returns at once; the quit runs on the
// runtime.
void quit_for_session_end(const std::shared_ptr<AppState>& state);

}  // namespace mirn::app
