#pragma once

#include <functional>
#include <vector>

#include "network/network_adapter.h"

namespace mirn::service {

// The current candidate adapters; blocks, so it runs in the blocking pool.
// The service uses network::list_network_adapters; tests hand their own.
using AdapterListSource = std::function<std::vector<network::NetworkAdapter>()>;

// Whether the service's adapter is still there: some listed adapter with a
// resolved profile has the same id (which holds the address), netmask,
// network identity and category, and the service's own profile was resolved.
bool adapter_still_present(const network::NetworkAdapter& service_adapter,
                           const std::vector<network::NetworkAdapter>& current);

}  // namespace mirn::service
