#pragma once

#include "app/commands/command_table.h"
#include "app/service_control/stop_running_service.h"

namespace mirn::app {

// Argument: force (boolean).
[[nodiscard]] PreparedCommand prepare_stop_service(const std::shared_ptr<AppState>& state, const nlohmann::json& args);

// Stops the service (or finds none), then sets the stopped tooltip and
// tells the windows.
[[nodiscard]] boost::asio::awaitable<CommandResult> stop_service(std::shared_ptr<AppState> state, StopMode mode);

}  // namespace mirn::app
