#include "platform/net/neighbors.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/net/netlink.h"

namespace mirn::platform {
namespace {

struct NeighborRequest {
  nlmsghdr header;
  ndmsg neighbor;
};

std::optional<NeighborRow> row_of_message(std::span<const std::byte> message) {
  if (message.size() < NLMSG_LENGTH(sizeof(ndmsg))) return std::nullopt;
  ndmsg neighbor;
  std::memcpy(&neighbor, message.data() + NLMSG_HDRLEN, sizeof neighbor);
  if (neighbor.ndm_family != AF_INET) return std::nullopt;

  NeighborRow row;
  row.interface_index = static_cast<std::uint32_t>(neighbor.ndm_ifindex);
  bool has_address = false;
  std::size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
  while (offset + sizeof(rtattr) <= message.size()) {
    rtattr attribute;
    std::memcpy(&attribute, message.data() + offset, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > message.size()) break;
    auto payload = message.subspan(offset + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
    if (attribute.rta_type == NDA_DST && payload.size() == sizeof(std::uint32_t)) {
      std::uint32_t address;
      std::memcpy(&address, payload.data(), sizeof address);
      row.address = ntohl(address);
      has_address = true;
    } else if (attribute.rta_type == NDA_LLADDR) {
      row.link_layer_address.assign(payload.begin(), payload.end());
    }
    offset += RTA_ALIGN(attribute.rta_len);
  }
  if (!has_address) return std::nullopt;
  return row;
}

std::optional<std::vector<std::byte>> parse_hardware_address(std::string_view text) {
  std::vector<std::byte> bytes;
  while (!text.empty()) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + std::min<std::size_t>(2, text.size()), value, 16);
    if (error != std::errc{} || end != text.data() + std::min<std::size_t>(2, text.size())) return std::nullopt;
    bytes.push_back(static_cast<std::byte>(value));
    text.remove_prefix(end - text.data());
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
  }
  return bytes;
}

[[nodiscard]] std::expected<std::vector<NeighborRow>, int> read_proc_net_arp() {
  std::ifstream file("/proc/net/arp");
  if (!file) return std::unexpected(ENOENT);
  std::stringstream text;
  text << file.rdbuf();
  return parse_proc_net_arp(text.str(), [](const std::string& device) { return if_nametoindex(device.c_str()); });
}

}  // namespace

std::vector<NeighborRow> parse_neighbor_messages(std::span<const std::byte> answer) {
  std::vector<NeighborRow> rows;
  while (answer.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, answer.data(), sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > answer.size()) break;
    if (header.nlmsg_type == RTM_NEWNEIGH) {
      if (auto row = row_of_message(answer.first(header.nlmsg_len))) rows.push_back(std::move(*row));
    }
    std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), answer.size());
    answer = answer.subspan(step);
  }
  return rows;
}

std::vector<NeighborRow> parse_proc_net_arp(std::string_view text,
                                            const std::function<std::uint32_t(const std::string&)>& index_of) {
  std::vector<NeighborRow> rows;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string ip, hw_type, flags, hw_address, mask, device;
    if (!(fields >> ip >> hw_type >> flags >> hw_address >> mask >> device)) continue;
    in_addr parsed{};
    if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1) continue;
    std::uint32_t index = index_of(device);
    if (index == 0) continue;
    NeighborRow row;
    row.interface_index = index;
    row.address = ntohl(parsed.s_addr);
    unsigned flag_bits = 0;
    std::from_chars(flags.data() + (flags.starts_with("0x") ? 2 : 0), flags.data() + flags.size(), flag_bits, 16);
    // An incomplete entry shows a zero address; it has no link-layer address.
    if ((flag_bits & ATF_COM) != 0) {
      if (auto bytes = parse_hardware_address(hw_address)) row.link_layer_address = std::move(*bytes);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<NeighborRow>, int> read_ipv4_neighbors(
    std::optional<std::chrono::milliseconds> answer_within) {
  NeighborRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.neighbor.ndm_family = AF_INET;

  auto answer = netlink_round_trip(std::as_bytes(std::span(&request, 1)), answer_within);
  // A kernel too slow to answer is not asked a second time.
  if (!answer && answer.error() == ETIMEDOUT) return std::unexpected(ETIMEDOUT);
  if (!answer) return read_proc_net_arp();
  return parse_neighbor_messages(*answer);
}

}  // namespace mirn::platform
