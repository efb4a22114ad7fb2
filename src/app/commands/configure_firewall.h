#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// No arguments. Creates the firewall rule for the active profile's port in
// an elevated child, confirms it and answers the fresh status, which is
// also cached. Refused while a service runs and for ports below 1024. The
// elevated child is bounded (platform::kElevatedRunLimit) and ended when
// its bound passes or end_firewall_configuration asks.
[[nodiscard]] PreparedCommand prepare_configure_firewall(const std::shared_ptr<AppState>& state,
                                                         const nlohmann::json& args);

[[nodiscard]] boost::asio::awaitable<CommandResult> configure_firewall(std::shared_ptr<AppState> state);

// While a configuration waits for its elevated child, ends that child (the
// configuration then fails) and answers true. A configuration holds the
// lifecycle lock and runs only while no service does, so a quit that gets
// true may end the program without waiting for that lock.
bool end_firewall_configuration(AppState& state);

}  // namespace mirn::app
