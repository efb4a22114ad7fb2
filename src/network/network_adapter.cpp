#include "network/network_adapter.h"

#include <string>

#include <nlohmann/json.hpp>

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

nlohmann::ordered_json adapter_to_json(const NetworkAdapter& adapter) {
  nlohmann::ordered_json json;
  json["id"] = adapter.id;
  json["name"] = adapter.name;
  json["profileName"] = adapter.profile_name;
  json["address"] = ipv4_to_text(adapter.address);
  json["prefixLength"] = adapter.prefix_length;
  json["networkId"] = adapter.network_id;
  json["category"] = adapter.category;
  json["profileResolved"] = adapter.profile_resolved;
  json["preferred"] = adapter.preferred;
  return json;
}

}  // namespace mirn::network
