#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// Arguments: force and discardUnsaved (booleans).
[[nodiscard]] PreparedCommand prepare_quit_app(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

// Refused first while there are unsaved changes (also with force); then the
// service is stopped as by stop_service and the shell asked to exit with 0.
[[nodiscard]] boost::asio::awaitable<CommandResult> quit_app(std::shared_ptr<AppState> state, bool force, bool discard_unsaved);

}  // namespace mirn::app
