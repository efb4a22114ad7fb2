#pragma once

// How a start asks its service to run: light on purpose, so that the desktop
// commands that start a service include no HTTP layer.

#include <chrono>
#include <functional>
#include <vector>

#include "network/network_adapter.h"

namespace mirn::service {

// The current candidate adapters; blocks, so it runs in the blocking pool.
// The service uses network::list_network_adapters; tests hand their own.
using AdapterListSource = std::function<std::vector<network::NetworkAdapter>()>;

struct ServiceLoopTiming {
  std::chrono::steady_clock::duration tick_period = std::chrono::seconds{15};
  std::chrono::steady_clock::duration shutdown_grace = std::chrono::seconds{3};
};

struct ServiceRunOptions {
  // Where the periodic check finds the current adapters; none: the system's
  // list (network::list_network_adapters).
  AdapterListSource adapters;
  ServiceLoopTiming timing;
};

}  // namespace mirn::service
