#pragma once

#include <cstdint>
#include <string>

namespace mirn::network {

// An IPv4 address or netmask as a 32-bit number with the first octet most
// significant (192.168.1.2 is 0xC0A80102).
using Ipv4 = std::uint32_t;

// One private IPv4 address of one adapter, joined with its network profile.
// The page reads the fields up to `preferred` (app/commands/network_records.h).
struct NetworkAdapter {
  std::string id;            // "<friendly name>|a.b.c.d"; stored as the preferred adapter
  std::string name;          // the adapter's friendly name
  std::string profile_name;  // the profile's name, or the friendly name without one
  Ipv4 address = 0;
  std::uint8_t prefix_length = 0;
  std::string network_id;  // "<GUID text>|a.b.c.0/n" or "unresolved|a.b.c.0/n"
  std::string category;    // category text, "Netzwerkprofil unbekannt" without a profile
  bool profile_resolved = false;
  bool preferred = false;
  Ipv4 netmask = 0;  // kept for the subnet check, never serialized

  bool operator==(const NetworkAdapter&) const = default;
};

// Dotted decimal, "192.168.1.23".
std::string ipv4_to_text(Ipv4 address);

// Whether `peer` lies in the adapter's subnet (address AND netmask).
bool in_adapter_subnet(const NetworkAdapter& adapter, Ipv4 peer) noexcept;

}  // namespace mirn::network
