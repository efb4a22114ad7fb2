#pragma once

#include <optional>
#include <string>

#include "app/commands/command_table.h"

namespace mirn::app {

// Argument: networkId, a trusted network's id or null for all of them.
[[nodiscard]] PreparedCommand prepare_forget_trusted_network(const std::shared_ptr<AppState>& state,
                                                             const nlohmann::json& args);

// Removes the entries with exactly that id (every entry for none) while
// the service is stopped; writes the file only when something changed.
// Answers the settings as they now stand.
[[nodiscard]] boost::asio::awaitable<CommandResult> forget_trusted_network(std::shared_ptr<AppState> state,
                                                                           std::optional<std::string> network_id);

}  // namespace mirn::app
