#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/network_adapter.h"
#include "network/network_profiles.h"
#include "platform/net/interfaces.h"

namespace mirn::network {

inline constexpr std::string_view kUnresolvedNetwork = "unresolved";

// Every private IPv4 address of the interfaces that are up, joined with its
// network profile and sorted by `compare_adapters`. Never fails: what cannot
// be read makes the list shorter or leaves a profile unresolved. Blocks.
std::vector<NetworkAdapter> list_network_adapters(const ProfileSources& sources = {});

// The list for addresses, route source and profiles already read.
std::vector<NetworkAdapter> build_network_adapters(const std::vector<platform::InterfaceAddress>& addresses,
                                                   std::optional<Ipv4> route_source, const ProfileTable& profiles);

bool compare_adapters(const NetworkAdapter& a, const NetworkAdapter& b);

// Whether the name marks a virtual, tunnel or VPN adapter.
bool is_virtual_adapter_name(std::string_view name);

// The join key of an adapter name: trimmed, braces removed, ASCII lower case.
std::string normalize_adapter_guid(std::string_view text);

bool is_private_ipv4(Ipv4 address) noexcept;

}  // namespace mirn::network
