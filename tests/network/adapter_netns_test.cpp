#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/network_records.h"
#include "netns.h"
#include "network/adapter_choice.h"
#include "network/adapter_list.h"
#include "temp_dir.h"

namespace mirn::network {
namespace {

using test::NetworkNamespace;

class AdapterNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkNamespace::available()) GTEST_SKIP() << "needs root and ip netns";
    ns_.emplace();
    ASSERT_TRUE(ns_->created());
    ASSERT_TRUE(ns_->ip("link add veth-mirn0 type veth peer name veth-mirn1"));
    ASSERT_TRUE(ns_->ip("addr add 10.77.0.1/24 dev veth-mirn0"));
    ASSERT_TRUE(ns_->ip("link set veth-mirn0 up"));
    ASSERT_TRUE(ns_->ip("link set veth-mirn1 up"));
    ASSERT_TRUE(ns_->ip("route add default via 10.77.0.254 dev veth-mirn0"));
    ASSERT_TRUE(running("veth-mirn0"));
  }

  // The kernel marks a link running a moment after its carrier came, not
  // within the command that brought the peer up: waits (boundedly) for it.
  bool running(const std::string& link) const {
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (ns_->exec_output("cat /sys/class/net/" + link + "/operstate") == "up\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<NetworkAdapter> list(const ProfileSources& sources) {
    std::vector<NetworkAdapter> adapters;
    EXPECT_TRUE(ns_->run_inside([&] { adapters = list_network_adapters(sources); }));
    return adapters;
  }

  std::optional<NetworkNamespace> ns_;
};

TEST_F(AdapterNamespaceTest, UnresolvedRouteSourceAdapter) {
  auto adapters = list({.network_manager = false, .profile_file = std::nullopt});
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(app::adapter_to_json(adapters[0]).dump(),
            R"({"id":"veth-mirn0|10.77.0.1","name":"veth-mirn0","profileName":"veth-mirn0","address":"10.77.0.1",)"
            R"("prefixLength":24,"networkId":"unresolved|10.77.0.0/24","category":"Netzwerkprofil unbekannt",)"
            R"("profileResolved":false,"preferred":true})");
}

TEST_F(AdapterNamespaceTest, ProfileFileResolvesTheAdapter) {
  test::TempDir dir;
  auto file = dir.path() / "network-profiles.json";
  std::ofstream(file)
      << R"([{"interface":"veth-mirn0","name":"Büro","id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","category":1}])";
  auto adapters = list({.network_manager = false, .profile_file = file});
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_TRUE(adapters[0].profile_resolved);
  EXPECT_EQ(adapters[0].profile_name, "Büro");
  EXPECT_EQ(adapters[0].category, "Privat");
  EXPECT_EQ(adapters[0].network_id, "3F2504E0-4F89-11D3-9A0C-0305E82C3301|10.77.0.0/24");
}

TEST_F(AdapterNamespaceTest, InterfaceWithoutCarrierIsAbsent) {
  // The peer of the second pair stays down, as a pulled cable would leave it.
  ASSERT_TRUE(ns_->ip("link add veth-mirn2 type veth peer name veth-mirn3"));
  ASSERT_TRUE(ns_->ip("addr add 10.78.0.1/24 dev veth-mirn2"));
  ASSERT_TRUE(ns_->ip("link set veth-mirn2 up"));
  test::TempDir dir;
  auto file = dir.path() / "network-profiles.json";
  std::ofstream(file)
      << R"([{"interface":"veth-mirn2","name":"Kabel","id":"3F2504E0-4F89-11D3-9A0C-0305E82C3302","category":1}])";

  auto adapters = list({.network_manager = false, .profile_file = file});
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].id, "veth-mirn0|10.77.0.1");

  ASSERT_TRUE(ns_->ip("link set veth-mirn3 up"));
  ASSERT_TRUE(running("veth-mirn2"));
  adapters = list({.network_manager = false, .profile_file = file});
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[1].id, "veth-mirn2|10.78.0.1");
  EXPECT_TRUE(adapters[1].profile_resolved);
}

TEST_F(AdapterNamespaceTest, FiltersAddressesAndSortsVirtualAdaptersLast) {
  for (auto address : {"172.15.255.255/24", "172.32.0.1/16", "100.64.0.1/10", "169.254.1.1/16", "172.16.0.1/12"})
    ASSERT_TRUE(ns_->ip(std::string("addr add ") + address + " dev veth-mirn1"));
  ASSERT_TRUE(ns_->ip("link add vpn0 type veth peer name vpn0-peer"));
  ASSERT_TRUE(ns_->ip("addr add 10.0.9.1/24 dev vpn0"));
  ASSERT_TRUE(ns_->ip("link set vpn0 up"));
  ASSERT_TRUE(ns_->ip("link set vpn0-peer up"));
  ASSERT_TRUE(running("veth-mirn1"));
  ASSERT_TRUE(running("vpn0"));

  const std::vector<std::string> expected_ids = {"veth-mirn0|10.77.0.1", "veth-mirn1|172.16.0.1", "vpn0|10.0.9.1"};
  auto ids_of = [](const std::vector<NetworkAdapter>& adapters) {
    std::vector<std::string> ids;
    for (const auto& a : adapters) ids.push_back(a.id);
    return ids;
  };
  const ProfileSources no_profiles{.network_manager = false, .profile_file = std::nullopt};
  EXPECT_EQ(ids_of(list(no_profiles)), expected_ids);

  // Even as the route source, the VPN adapter is not preferred.
  ASSERT_TRUE(ns_->ip("route replace default via 10.0.9.254 dev vpn0"));
  auto adapters = list(no_profiles);
  EXPECT_EQ(ids_of(adapters), expected_ids);
  for (const auto& a : adapters) EXPECT_FALSE(a.preferred) << a.id;
}

TEST_F(AdapterNamespaceTest, AResolvedVpnAloneServesWithAndWithoutASelection) {
  // The namespace's only private network comes through a VPN adapter, whose
  // network profile is known.
  ASSERT_TRUE(ns_->ip("addr del 10.77.0.1/24 dev veth-mirn0"));
  ASSERT_TRUE(ns_->ip("link add vpn0 type veth peer name vpn0-peer"));
  ASSERT_TRUE(ns_->ip("addr add 10.0.9.1/24 dev vpn0"));
  ASSERT_TRUE(ns_->ip("link set vpn0 up"));
  ASSERT_TRUE(ns_->ip("link set vpn0-peer up"));
  ASSERT_TRUE(running("vpn0"));
  test::TempDir dir;
  auto file = dir.path() / "network-profiles.json";
  std::ofstream(file)
      << R"([{"interface":"vpn0","name":"Firma","id":"3F2504E0-4F89-11D3-9A0C-0305E82C3309","category":1}])";
  const ProfileSources sources{.network_manager = false, .profile_file = file};
  auto adapters = list(sources);
  ASSERT_EQ(adapters.size(), 1u);
  ASSERT_TRUE(adapters[0].profile_resolved);

  std::optional<std::expected<NetworkAdapter, AdapterChoiceFailure>> automatic;
  std::optional<std::expected<NetworkAdapter, AdapterChoiceFailure>> selected;
  ASSERT_TRUE(ns_->run_inside([&] {
    automatic = choose_from_adapters(list_network_adapters(sources), std::nullopt);
    selected = choose_from_adapters(list_network_adapters(sources), std::string("vpn0|10.0.9.1"));
  }));
  ASSERT_TRUE(*automatic);
  EXPECT_EQ((*automatic)->id, "vpn0|10.0.9.1");
  ASSERT_TRUE(*selected);
  EXPECT_EQ((*selected)->id, "vpn0|10.0.9.1");
}

}  // namespace
}  // namespace mirn::network
