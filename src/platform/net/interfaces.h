#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace mirn::platform {

// One IPv4 address of an interface that is up and has a running link (a
// carrier). Addresses are 32-bit numbers
// with the first octet most significant.
struct InterfaceAddress {
  std::string interface_name;  // the kernel's interface name, "eth0"
  std::string label;           // the address label, "eth0" or an alias such as "eth0:1"
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
};

// The IPv4 addresses of all interfaces that are up and running, in the
// kernel's order;
// the error is an errno value.
[[nodiscard]] std::expected<std::vector<InterfaceAddress>, int> list_ipv4_interface_addresses();

}  // namespace mirn::platform
