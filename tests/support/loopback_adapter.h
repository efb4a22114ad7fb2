#pragma once

#include "network/network_adapter.h"

namespace mirn::testing {

// A resolved private adapter at `address`/8, as the network monitor reports
// one. At 127.0.0.1 (the default) every loopback peer is inside its subnet,
// so a real service state on it serves tests over loopback.
inline network::NetworkAdapter loopback_adapter(network::Ipv4 address = 0x7F000001) {
  constexpr network::Ipv4 netmask = 0xFF000000;
  network::NetworkAdapter adapter;
  adapter.id = "test|" + network::ipv4_to_text(address);
  adapter.name = "test";
  adapter.profile_name = "test";
  adapter.address = address;
  adapter.prefix_length = 8;
  adapter.netmask = netmask;
  adapter.network_id = "test|" + network::ipv4_to_text(address & netmask) + "/8";
  adapter.category = "Privat";
  adapter.profile_resolved = true;
  return adapter;
}

}  // namespace mirn::testing
