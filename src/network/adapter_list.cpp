#include "network/adapter_list.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/text.h"
#include "platform/net/route_source.h"

namespace mirn::network {
namespace {

// A documentation address (TEST-NET-1): asking for its route sends nothing.
constexpr Ipv4 kRouteProbe = 0xC0000201;  // 192.0.2.1

constexpr std::array<std::string_view, 10> kVirtualKeywords = {"vpn", "virtual",   "hyper-v",  "vmware",   "virtualbox",
                                                               "wsl", "tailscale", "zerotier", "loopback", "tunnel"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

unsigned octet(Ipv4 address, int index) { return (address >> (24 - 8 * index)) & 0xFF; }

NetworkAdapter adapter_of(const platform::InterfaceAddress& entry, std::optional<Ipv4> route_source,
                          const ProfileTable& profiles) {
  NetworkAdapter adapter;
  const std::string label = text::replace_invalid_utf8(entry.label);
  adapter.name = label;
  adapter.address = entry.address;
  adapter.netmask = entry.netmask;
  adapter.prefix_length = static_cast<std::uint8_t>(std::popcount(entry.netmask));

  std::string network_guid(kUnresolvedNetwork);
  adapter.profile_name = label;
  adapter.category = texts::kProfileUnknown;
  if (auto found = profiles.find(normalize_adapter_guid(entry.interface_name)); found != profiles.end()) {
    adapter.profile_resolved = true;
    if (!found->second.name.empty()) adapter.profile_name = found->second.name;
    adapter.category = found->second.category;
    network_guid = found->second.network_guid;
  }

  adapter.id = label + "|" + ipv4_to_text(entry.address);
  adapter.network_id =
      network_guid + "|" + ipv4_to_text(entry.address & entry.netmask) + "/" + std::to_string(adapter.prefix_length);
  adapter.preferred = route_source == entry.address && !is_virtual_adapter_name(label);
  return adapter;
}

}  // namespace

bool is_private_ipv4(Ipv4 address) noexcept {
  unsigned first = octet(address, 0);
  unsigned second = octet(address, 1);
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

std::vector<NetworkAdapter> build_network_adapters(const std::vector<platform::InterfaceAddress>& addresses,
                                                   std::optional<Ipv4> route_source, const ProfileTable& profiles) {
  std::vector<NetworkAdapter> adapters;
  for (const auto& entry : addresses) {
    if (!is_private_ipv4(entry.address)) continue;
    adapters.push_back(adapter_of(entry, route_source, profiles));
  }
  std::stable_sort(adapters.begin(), adapters.end(), compare_adapters);
  return adapters;
}

std::vector<NetworkAdapter> list_network_adapters(const ProfileSources& sources) {
  std::optional<Ipv4> route_source = platform::route_source_address(kRouteProbe);
  ProfileTable profiles = read_profile_table(sources);
  auto addresses = platform::list_ipv4_interface_addresses();
  if (!addresses) return {};
  return build_network_adapters(*addresses, route_source, profiles);
}

bool compare_adapters(const NetworkAdapter& a, const NetworkAdapter& b) {
  if (a.preferred != b.preferred) return a.preferred;
  bool a_virtual = is_virtual_adapter_name(a.name);
  bool b_virtual = is_virtual_adapter_name(b.name);
  if (a_virtual != b_virtual) return !a_virtual;
  std::string a_name = text::to_lower_full(a.name);
  std::string b_name = text::to_lower_full(b.name);
  if (a_name != b_name) return a_name < b_name;  // std::string compares bytes as unsigned char
  return a.address < b.address;
}

bool is_virtual_adapter_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  return std::any_of(kVirtualKeywords.begin(), kVirtualKeywords.end(),
                     [&](std::string_view keyword) { return lower.find(keyword) != std::string::npos; });
}

std::string normalize_adapter_guid(std::string_view text) {
  text = text::trim_white_space(text);
  while (text.starts_with('{')) text.remove_prefix(1);
  while (text.ends_with('}')) text.remove_suffix(1);
  return ascii_lower(text);
}

}  // namespace mirn::network
