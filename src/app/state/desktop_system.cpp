#include "app/state/desktop_system.h"

#include "network/adapter_list.h"
#include "network/firewall_configure.h"

namespace mirn::app {

network::FirewallStatus DesktopSystem::real_check_firewall(std::uint16_t port) {
  return network::check_firewall_status(port);
}

std::expected<network::FirewallStatus, std::string> DesktopSystem::real_configure_firewall(std::uint16_t port,
                                                                                           std::stop_token stop) {
  return network::configure_firewall_blocking(port, std::move(stop));
}

std::vector<network::NetworkAdapter> DesktopSystem::real_list_adapters() { return network::list_network_adapters(); }

}  // namespace mirn::app
