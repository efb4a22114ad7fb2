#pragma once

// The records the desktop page receives as command results: the service
// status and the members of the application snapshot.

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

}  // namespace mirn::app
