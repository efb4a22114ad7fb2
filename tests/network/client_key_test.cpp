#include "network/client_key.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include "netns.h"

namespace mirn::network {
namespace {

std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

constexpr Ipv4 kPeer = 0xC0A80128;  // 192.168.1.40

TEST(ClientKey, FromNeighborRows) {
  std::vector<std::byte> long_address(40, std::byte{0xAB});
  std::string first_32_bytes;
  for (int i = 0; i < 32; ++i) first_32_bytes += "ab";
  struct Case {
    const char* what;
    std::vector<platform::NeighborRow> rows;
    std::string key;
  } cases[] = {
      {"ethernet", {{3, kPeer, bytes({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f})}}, "neighbor:3:0a1b2c3d4e5f"},
      {"no row", {{3, kPeer + 1, bytes({1, 2, 3, 4, 5, 6})}}, "ip:192.168.1.40"},
      {"incomplete only", {{3, kPeer, {}}}, "ip:192.168.1.40"},
      {"incomplete first",
       {{3, kPeer, {}}, {7, kPeer, bytes({0xa4, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5})}},
       "neighbor:7:a4b1c2d3e4f5"},
      {"first of two interfaces",
       {{12, kPeer, bytes({1, 2, 3, 4, 5, 6})}, {4, kPeer, bytes({6, 5, 4, 3, 2, 1})}},
       "neighbor:12:010203040506"},
      {"cut at 32 bytes", {{2, kPeer, long_address}}, "neighbor:2:" + first_32_bytes},
  };
  for (const auto& c : cases) EXPECT_EQ(client_key_from_neighbors(c.rows, kPeer), c.key) << c.what;
}

TEST(ClientKey, SamePhoneWithTwoAddressesKeepsItsKey) {
  std::vector<platform::NeighborRow> rows = {{5, kPeer, bytes({1, 2, 3, 4, 5, 6})},
                                             {5, kPeer + 9, bytes({1, 2, 3, 4, 5, 6})}};
  EXPECT_EQ(client_key_from_neighbors(rows, kPeer), client_key_from_neighbors(rows, kPeer + 9));
}

TEST(ClientKey, LoopbackAndIpv6UseTheAddress) {
  EXPECT_EQ(client_key_for_peer(boost::asio::ip::make_address("127.0.0.1")), "ip:127.0.0.1");
  EXPECT_EQ(client_key_for_peer(boost::asio::ip::make_address("2001:db8:0:0:0:0:0:1")), "ip:2001:db8::1");
  EXPECT_EQ(client_key_for_peer(boost::asio::ip::make_address("fe80::1%1")), "ip:fe80::1");
}

TEST(ClientKey, ReadsTheKernelNeighborTable) {
  if (!test::NetworkNamespace::available()) GTEST_SKIP() << "needs root and ip netns";
  test::NetworkNamespace ns;
  ASSERT_TRUE(ns.created());
  ASSERT_TRUE(ns.ip("link add veth-mirn0 type veth peer name veth-mirn1"));
  ASSERT_TRUE(ns.ip("addr add 10.77.0.1/24 dev veth-mirn0"));
  ASSERT_TRUE(ns.ip("link set veth-mirn0 up"));
  ASSERT_TRUE(ns.ip("neigh add 10.77.0.9 lladdr 0a:1b:2c:3d:4e:5f dev veth-mirn0 nud permanent"));

  std::string key, unknown;
  unsigned index = 0;
  ASSERT_TRUE(ns.run_inside([&] {
    index = if_nametoindex("veth-mirn0");
    key = client_key_for_peer(boost::asio::ip::make_address("10.77.0.9"));
    unknown = client_key_for_peer(boost::asio::ip::make_address("10.77.0.10"));
  }));
  EXPECT_EQ(key, "neighbor:" + std::to_string(index) + ":0a1b2c3d4e5f");
  EXPECT_EQ(unknown, "ip:10.77.0.10");
}

}  // namespace
}  // namespace mirn::network
