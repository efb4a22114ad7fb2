#include "app/state/desktop_system.h"

#include "network/adapter_list.h"
#include "network/firewall_configure.h"

namespace mirn::app {

DesktopSystem DesktopSystem::real() {
  DesktopSystem system;
  system.check_firewall = [](std::uint16_t port) { return network::check_firewall_status(port); };
  system.configure_firewall = [](std::uint16_t port) { return network::configure_firewall_blocking(port); };
  system.list_adapters = [] { return network::list_network_adapters(); };
  return system;
}

}  // namespace mirn::app
