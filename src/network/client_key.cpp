#include "network/client_key.h"

#include <algorithm>
#include <span>

#include "common/ids.h"

namespace mirn::network {
namespace {

constexpr std::size_t kMaxLinkLayerBytes = 32;

std::string ip_key(std::string address_text) { return "ip:" + address_text; }

}  // namespace

std::string client_key_from_neighbors(const std::vector<platform::NeighborRow>& rows, Ipv4 peer) {
  auto found = std::find_if(rows.begin(), rows.end(), [&](const platform::NeighborRow& row) {
    return row.address == peer && !row.link_layer_address.empty();
  });
  if (found == rows.end()) return ip_key(ipv4_to_text(peer));
  auto bytes =
      std::span(found->link_layer_address).first(std::min(found->link_layer_address.size(), kMaxLinkLayerBytes));
  return "neighbor:" + std::to_string(found->interface_index) + ":" + bytes_to_hex(bytes);
}

std::string client_key_for_peer(const boost::asio::ip::address& peer) {
  if (peer.is_v6()) {
    // The zone of a link-local address is not part of the address text.
    return ip_key(boost::asio::ip::address_v6(peer.to_v6().to_bytes()).to_string());
  }
  Ipv4 address = peer.to_v4().to_uint();
  auto rows = platform::read_ipv4_neighbors(kClientKeyLookupLimit);
  if (!rows) return ip_key(ipv4_to_text(address));
  return client_key_from_neighbors(*rows, address);
}

}  // namespace mirn::network
