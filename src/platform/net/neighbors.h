#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::platform {

// One row of the kernel's IPv4 neighbour table. An incomplete entry has an
// empty link-layer address.
struct NeighborRow {
  std::uint32_t interface_index = 0;
  std::uint32_t address = 0;  // first octet most significant
  std::vector<std::byte> link_layer_address;
};

// The IPv4 neighbour table in the kernel's order: one RTM_GETNEIGH dump,
// with /proc/net/arp when netlink is unavailable. The error is an errno
// value; a dump not answered within `answer_within` gives ETIMEDOUT.
[[nodiscard]] std::expected<std::vector<NeighborRow>, int> read_ipv4_neighbors(
    std::optional<std::chrono::milliseconds> answer_within = std::nullopt);

// The rows of an RTM_GETNEIGH dump answer (concatenated netlink messages).
std::vector<NeighborRow> parse_neighbor_messages(std::span<const std::byte> answer);

// The rows of /proc/net/arp text; `index_of` turns a device name into its
// interface index (0 when unknown, which drops the row).
std::vector<NeighborRow> parse_proc_net_arp(std::string_view text,
                                            const std::function<std::uint32_t(const std::string&)>& index_of);

}  // namespace mirn::platform
