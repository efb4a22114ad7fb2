#include "platform/net/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace mirn::platform {
namespace {

struct IfaddrsFree {
  void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

std::uint32_t ipv4_of(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// getifaddrs names an IPv4 address by its label; the interface is the part
// before an alias suffix.
std::string interface_of_label(std::string_view label) { return std::string(label.substr(0, label.find(':'))); }

}  // namespace

std::expected<std::vector<InterfaceAddress>, int> list_ipv4_interface_addresses() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::unexpected(errno);
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);

  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // Up but without a running link (a pulled cable, a radio out of reach)
    // reaches no phone: such an interface counts as absent.
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0) continue;
    InterfaceAddress item;
    item.label = entry->ifa_name;
    item.interface_name = interface_of_label(item.label);
    item.address = ipv4_of(entry->ifa_addr);
    item.netmask =
        entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET ? ipv4_of(entry->ifa_netmask) : 0;
    addresses.push_back(std::move(item));
  }
  return addresses;
}

}  // namespace mirn::platform
