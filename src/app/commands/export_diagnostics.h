#pragma once

// The diagnostics file: counts and flags only, never an address, a path, a
// network id, an access code or a session id.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/command_table.h"

namespace mirn::app {

// {"destination": text}; answers null.
[[nodiscard]] PreparedCommand prepare_export_diagnostics(const std::shared_ptr<AppState>& state,
                                                         const nlohmann::json& args);

[[nodiscard]] boost::asio::awaitable<CommandResult> write_diagnostics(std::shared_ptr<AppState> state,
                                                                      std::string destination);

nlohmann::json diagnostics_network_counts(const std::vector<network::NetworkAdapter>& adapters);
nlohmann::json diagnostics_firewall_summary(const network::FirewallStatus& status, std::uint16_t port);

}  // namespace mirn::app
