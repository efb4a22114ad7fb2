#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// No arguments; answers the new eight-digit code as a JSON string.
[[nodiscard]] PreparedCommand prepare_rotate_access_code(const std::shared_ptr<AppState>& state,
                                                         const nlohmann::json& args);

// A new access code for the running service; the guess lockout starts
// afresh, sessions stay.
[[nodiscard]] boost::asio::awaitable<CommandResult> rotate_access_code(std::shared_ptr<AppState> state);

}  // namespace mirn::app
