#include "platform/net/neighbors.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

#include <gtest/gtest.h>

namespace mirn::platform {
namespace {

void append_attribute(std::vector<std::byte>& message, unsigned short type, const void* data, std::size_t size) {
  rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(size)), type};
  std::size_t at = message.size();
  message.resize(at + RTA_SPACE(size));
  std::memcpy(message.data() + at, &attribute, sizeof attribute);
  std::memcpy(message.data() + at + RTA_LENGTH(0), data, size);
}

// One RTM_NEWNEIGH message as the kernel sends it in a dump.
std::vector<std::byte> neighbor_message(int ifindex, const char* address, std::vector<unsigned char> lladdr,
                                        unsigned char family = AF_INET) {
  std::vector<std::byte> message(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg)));
  ndmsg neighbor{};
  neighbor.ndm_family = family;
  neighbor.ndm_ifindex = ifindex;
  std::memcpy(message.data() + NLMSG_HDRLEN, &neighbor, sizeof neighbor);
  in_addr dst{};
  inet_pton(AF_INET, address, &dst);
  append_attribute(message, NDA_DST, &dst, sizeof dst);
  if (!lladdr.empty()) append_attribute(message, NDA_LLADDR, lladdr.data(), lladdr.size());
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(message.size());
  header.nlmsg_type = RTM_NEWNEIGH;
  header.nlmsg_flags = NLM_F_MULTI;
  std::memcpy(message.data(), &header, sizeof header);
  return message;
}

TEST(NeighborTable, ParsesNetlinkDump) {
  std::vector<std::byte> dump;
  for (auto part : {neighbor_message(3, "10.0.0.9", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}),
                    neighbor_message(4, "10.0.0.10", {}), neighbor_message(4, "10.0.0.11", {1, 2}, AF_INET6)})
    dump.insert(dump.end(), part.begin(), part.end());
  dump.resize(dump.size() - 3);  // a cut-off tail is ignored

  auto rows = parse_neighbor_messages(dump);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].interface_index, 3u);
  EXPECT_EQ(rows[0].address, 0x0A000009u);
  EXPECT_EQ(rows[0].link_layer_address.size(), 6u);
  EXPECT_EQ(rows[0].link_layer_address[5], std::byte{0x5f});
  EXPECT_TRUE(rows[1].link_layer_address.empty());
}

TEST(NeighborTable, ParsesProcNetArp) {
  const char* text =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.40     0x1         0x2         0a:1b:2c:3d:4e:5f     *        eth0\n"
      "192.168.1.41     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "192.168.1.42     0x1         0x2         0a:1b:2c:3d:4e:60     *        gone0\n"
      "garbage line\n";
  auto rows = parse_proc_net_arp(text, [](const std::string& device) { return device == "eth0" ? 2u : 0u; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].address, 0xC0A80128u);
  EXPECT_EQ(rows[0].interface_index, 2u);
  EXPECT_EQ(rows[0].link_layer_address.size(), 6u);
  EXPECT_TRUE(rows[1].link_layer_address.empty());
}

}  // namespace
}  // namespace mirn::platform
