#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// No arguments.
[[nodiscard]] PreparedCommand prepare_revoke_all_sessions(const std::shared_ptr<AppState>& state,
                                                          const nlohmann::json& args);

// Empties the session store and ends the work of every session it held;
// the windows always hear one reset.
[[nodiscard]] boost::asio::awaitable<CommandResult> revoke_all_sessions(std::shared_ptr<AppState> state);

}  // namespace mirn::app
