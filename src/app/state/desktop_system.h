#pragma once

// The system facilities the desktop commands reach through the blocking
// pool: the firewall check and configuration and the adapter listing. A
// default DesktopSystem uses the real ones; tests may wrap them to see how
// often the commands ask.

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "network/firewall_status.h"
#include "network/network_adapter.h"

namespace mirn::app {

struct DesktopSystem {
  std::function<network::FirewallStatus(std::uint16_t port)> check_firewall = real_check_firewall;
  // Runs the elevated configuration and the verifying checks; a stop
  // request ends the elevated child.
  std::function<std::expected<network::FirewallStatus, std::string>(std::uint16_t port, std::stop_token stop)>
      configure_firewall = real_configure_firewall;
  std::function<std::vector<network::NetworkAdapter>()> list_adapters = real_list_adapters;

  // The real facilities (the same as a default DesktopSystem).
  static DesktopSystem real() { return DesktopSystem{}; }

  static network::FirewallStatus real_check_firewall(std::uint16_t port);
  [[nodiscard]] static std::expected<network::FirewallStatus, std::string> real_configure_firewall(
      std::uint16_t port, std::stop_token stop);
  static std::vector<network::NetworkAdapter> real_list_adapters();
};

}  // namespace mirn::app
