#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// No arguments.
[[nodiscard]] PreparedCommand prepare_clear_transfer_history(const std::shared_ptr<AppState>& state,
                                                             const nlohmann::json& args);

// Drops the ended journal entries (active ones stay, in order, and no
// event is sent) and answers the running service's status.
[[nodiscard]] boost::asio::awaitable<CommandResult> clear_transfer_history(std::shared_ptr<AppState> state);

}  // namespace mirn::app
