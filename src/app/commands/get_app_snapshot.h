#pragma once

#include "app/commands/command_table.h"

namespace mirn::app {

// No arguments. {"appVersion","settings","configurationWarning","service",
// "networks","firewall"}; SETTINGS_INVALID when the active profile is
// missing (then neither cache is refreshed).
[[nodiscard]] PreparedCommand prepare_get_app_snapshot(const std::shared_ptr<AppState>& state,
                                                       const nlohmann::json& args);

[[nodiscard]] boost::asio::awaitable<CommandResult> get_app_snapshot(std::shared_ptr<AppState> state);

}  // namespace mirn::app
