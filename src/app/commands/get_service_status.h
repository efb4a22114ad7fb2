#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// No arguments; answers the status record, never an error.
[[nodiscard]] PreparedCommand prepare_get_service_status(const std::shared_ptr<AppState>& state,
                                                         const nlohmann::json& args);

[[nodiscard]] boost::asio::awaitable<CommandResult> get_service_status(std::shared_ptr<AppState> state);

}  // namespace mirn::app
