#pragma once

#include "network/network_adapter.h"

namespace mirn::service::testing {

// A resolved private adapter on 127.0.0.1/8, for a real service state on
// loopback.
inline network::NetworkAdapter loopback_adapter() {
  network::NetworkAdapter loopback;
  loopback.id = "test|127.0.0.1";
  loopback.name = "test";
  loopback.profile_name = "test";
  loopback.address = 0x7F000001;
  loopback.prefix_length = 8;
  loopback.netmask = 0xFF000000;
  loopback.network_id = "test|127.0.0.0/8";
  loopback.category = "Privat";
  loopback.profile_resolved = true;
  return loopback;
}

}  // namespace mirn::service::testing
