#pragma once

#include <vector>

#include "network/network_adapter.h"
#include "service/run_loop/service_duties.h"
#include "service/run_loop/service_run_options.h"

namespace mirn::service {

struct ServiceState;

// Whether the service's adapter is still there: some listed adapter with a
// resolved profile has the same id (which holds the address), netmask,
// network identity and category, and the service's own profile was resolved.
bool adapter_still_present(const network::NetworkAdapter& service_adapter,
                           const std::vector<network::NetworkAdapter>& current);

// Whether every anchored folder (download share, inbox, work folder, in this
// order) is still the folder it was at the start; stops at the first one
// that is not. Absent anchors are skipped. Blocks.
bool anchors_unchanged(const ServiceState& state);

// The periodic check of the shares and the adapter. Blocks: it runs in the
// blocking pool, on a copy of the service's adapter record.
MonitorAnswer check_anchors_and_networks(const network::NetworkAdapter& service_adapter, const ServiceState& state,
                                         const AdapterListSource& adapters);

}  // namespace mirn::service
