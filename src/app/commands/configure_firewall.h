#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// No arguments. Creates the firewall rule for the active profile's port in
// an elevated child, confirms it and answers the fresh status, which is
// also cached. Refused while a service runs and for ports below 1024.
[[nodiscard]] PreparedCommand prepare_configure_firewall(const std::shared_ptr<AppState>& state,
                                                         const nlohmann::json& args);

[[nodiscard]] boost::asio::awaitable<CommandResult> configure_firewall(std::shared_ptr<AppState> state);

}  // namespace mirn::app
