#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirn::platform {

// One activated connection of the system's NetworkManager.
struct NetworkManagerConnection {
  std::string interface_name;  // the IP interface of its first device
  std::string id;              // the connection's name
  std::string uuid;            // as NetworkManager writes it
  std::string zone;            // the firewall zone, empty when none is set
};

// The activated connections that are their device's own (a VPN, which runs
// over another connection's device, is left out), asked over a fresh
// system-bus connection.
// None when the bus or NetworkManager does not answer. Blocks.
std::optional<std::vector<NetworkManagerConnection>> network_manager_connections();

}  // namespace mirn::platform
