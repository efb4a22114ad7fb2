#include "network/network_adapter.h"

#include <string>

namespace mirn::network {

std::string ipv4_to_text(Ipv4 address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

bool in_adapter_subnet(const NetworkAdapter& adapter, Ipv4 peer) noexcept {
  return (peer & adapter.netmask) == (adapter.address & adapter.netmask);
}

}  // namespace mirn::network
