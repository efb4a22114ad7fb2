#pragma once

// The page's records of the network: an adapter of the snapshot's list and
// the firewall status of the snapshot and of configure_firewall.

#include <nlohmann/json_fwd.hpp>

#include "network/firewall_status.h"
#include "network/network_adapter.h"

namespace mirn::app {

// The JSON object with the keys id, name, profileName, address (dotted
// decimal), prefixLength, networkId, category, profileResolved, preferred.
nlohmann::ordered_json adapter_to_json(const network::NetworkAdapter& adapter);

// {"configured":…,"programPath":…|null,"port":…|null,"detail":…,"ruleNeeded":…}
nlohmann::ordered_json firewall_status_to_json(const network::FirewallStatus& status);

}  // namespace mirn::app
