#pragma once

// The records the desktop page receives as command results: the service
// status and the members of the application snapshot.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "network/firewall_status.h"
#include "network/network_adapter.h"
#include "service/state/service_state.h"

namespace mirn::app {

nlohmann::ordered_json service_status_to_json(const service::ServiceStatus& status);

// One member of the snapshot record each.
void write_snapshot_networks_key(nlohmann::ordered_json& snapshot,
                                 const std::vector<network::NetworkAdapter>& adapters);
void write_snapshot_firewall_key(nlohmann::ordered_json& snapshot, const network::FirewallStatus& status);

// Whole command results, as compact JSON text: a command that answers one
// of these records need not build JSON itself.
std::string service_status_result(const service::ServiceStatus& status);
std::string firewall_status_result(const network::FirewallStatus& status);
// The fresh access code, as a JSON string.
std::string access_code_result(std::string_view code);

}  // namespace mirn::app
