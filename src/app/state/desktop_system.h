#pragma once

// The system facilities the desktop commands reach through the blocking
// pool: the firewall check and configuration and the adapter listing. The
// defaults are the real ones; tests may wrap them to see how often the
// commands ask.

#include "network/firewall_status.h"
#include "network/network_adapter.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace mirn::app {

struct DesktopSystem {
  std::function<network::FirewallStatus(std::uint16_t port)> check_firewall;
  // Runs the elevated configuration and the verifying checks.
  std::function<std::expected<network::FirewallStatus, std::string>(std::uint16_t port)> configure_firewall;
  std::function<std::vector<network::NetworkAdapter>()> list_adapters;

  static DesktopSystem real();
};

}  // namespace mirn::app
