#include "network/adapter_list.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/network_records.h"

namespace mirn::network {
namespace {

constexpr Ipv4 ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

platform::InterfaceAddress entry(std::string label, Ipv4 address, Ipv4 netmask = ip(255, 255, 255, 0)) {
  return {label.substr(0, label.find(':')), label, address, netmask};
}

TEST(AdapterList, KeepsOnlyPrivateAddresses) {
  struct Case {
    Ipv4 address;
    bool kept;
  } cases[] = {
      {ip(10, 0, 0, 1), true},       {ip(172, 15, 255, 255), false}, {ip(172, 16, 0, 1), true},
      {ip(172, 31, 255, 254), true}, {ip(172, 32, 0, 1), false},     {ip(192, 168, 1, 1), true},
      {ip(192, 169, 0, 1), false},   {ip(100, 64, 0, 1), false},     {ip(127, 0, 0, 1), false},
      {ip(169, 254, 1, 1), false},
  };
  for (const auto& c : cases) {
    auto list = build_network_adapters({entry("eth0", c.address)}, std::nullopt, {});
    EXPECT_EQ(list.size(), c.kept ? 1u : 0u) << ipv4_to_text(c.address);
  }
}

TEST(AdapterList, UnresolvedAdapterWritesTheExactJson) {
  auto list = build_network_adapters({entry("veth-mirn0", ip(10, 77, 0, 1))}, ip(10, 77, 0, 1), {});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(app::adapter_to_json(list[0]).dump(),
            R"({"id":"veth-mirn0|10.77.0.1","name":"veth-mirn0","profileName":"veth-mirn0","address":"10.77.0.1",)"
            R"("prefixLength":24,"networkId":"unresolved|10.77.0.0/24","category":"Netzwerkprofil unbekannt",)"
            R"("profileResolved":false,"preferred":true})");
  EXPECT_EQ(list[0].netmask, ip(255, 255, 255, 0));
}

TEST(AdapterList, ProfileJoinsOnTheInterfaceNameOfAnAlias) {
  ProfileTable profiles = profiles_from_file_text(
      R"([{"interface":"ETH0","name":"","id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","category":3}])");
  auto list = build_network_adapters({entry("eth0:1", ip(192, 168, 7, 9), ip(255, 255, 0, 0))}, std::nullopt, profiles);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].profile_resolved);
  EXPECT_EQ(list[0].profile_name, "eth0:1");  // empty profile name
  EXPECT_EQ(list[0].category, "Unbekannt");
  EXPECT_EQ(list[0].network_id, "3F2504E0-4F89-11D3-9A0C-0305E82C3301|192.168.0.0/16");
  EXPECT_EQ(list[0].id, "eth0:1|192.168.7.9");
}

TEST(AdapterList, OnlyTheRouteSourceOfANonVirtualAdapterIsPreferred) {
  auto list = build_network_adapters(
      {entry("Hyper-V Switch", ip(10, 0, 0, 5)), entry("wlan0", ip(10, 0, 0, 7)), entry("wlan0", ip(10, 0, 0, 8))},
      ip(10, 0, 0, 8), {});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "wlan0|10.0.0.8");
  EXPECT_TRUE(list[0].preferred);
  EXPECT_EQ(list[1].id, "wlan0|10.0.0.7");
  EXPECT_FALSE(list[1].preferred);
  EXPECT_EQ(list[2].name, "Hyper-V Switch");

  auto virtual_source = build_network_adapters({entry("vpn0", ip(10, 0, 0, 5))}, ip(10, 0, 0, 5), {});
  EXPECT_FALSE(virtual_source.at(0).preferred);
}

TEST(AdapterList, SortsByLowerCaseNameThenNumericAddress) {
  auto list = build_network_adapters({entry("eth1", ip(192, 168, 1, 10)), entry("ETH0", ip(192, 168, 1, 3)),
                                      entry("eth1", ip(192, 168, 1, 2)), entry("eth", ip(10, 1, 1, 1))},
                                     std::nullopt, {});
  std::vector<std::string> ids;
  for (const auto& a : list) ids.push_back(a.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"eth|10.1.1.1", "ETH0|192.168.1.3", "eth1|192.168.1.2", "eth1|192.168.1.10"}));
}

TEST(AdapterList, VirtualNamesAndGuidKeys) {
  for (auto name :
       {"VPN", "my Virtual nic", "hyper-V", "VMware1", "wsl", "Tailscale", "ZeroTier One", "Loopback", "tunnel0"})
    EXPECT_TRUE(is_virtual_adapter_name(name)) << name;
  for (auto name : {"eth0", "wlan0", "Ethernet 2", "veth-mirn0"}) EXPECT_FALSE(is_virtual_adapter_name(name)) << name;

  EXPECT_EQ(normalize_adapter_guid(" {{ABCD-ef}} \u00A0"), "abcd-ef");
  EXPECT_EQ(normalize_adapter_guid("Eth0"), "eth0");
}

TEST(NetworkProfiles, NetworkManagerZonesAndLaterEntriesWin) {
  struct Case {
    const char* zone;
    const char* category;
  } cases[] = {{"public", "Öffentlich"}, {"external", "Öffentlich"}, {"dmz", "Öffentlich"},  {"block", "Öffentlich"},
               {"drop", "Öffentlich"},   {"home", "Privat"},         {"work", "Privat"},     {"internal", "Privat"},
               {"trusted", "Privat"},    {"", "Unbekannt"},          {"Public", "Unbekannt"}};
  for (const auto& c : cases) {
    auto table = profiles_from_network_manager({{"wlan0", "Home", "0a1b-cd", c.zone}});
    ASSERT_EQ(table.count("wlan0"), 1u);
    EXPECT_EQ(table["wlan0"].category, c.category) << c.zone;
    EXPECT_EQ(table["wlan0"].network_guid, "0A1B-CD");
  }

  auto table = profiles_from_network_manager({{"wlan0", "First", "a", "home"}, {"wlan0", "Second", "b", "home"}});
  EXPECT_EQ(table["wlan0"].name, "Second");
}

TEST(NetworkProfiles, ProfileFileCategoriesAndBrokenEntries) {
  auto table = profiles_from_file_text(R"([
    {"interface":"a","name":"A","id":"G","category":0},
    {"interface":"b","name":"B","id":"G","category":1},
    {"interface":"c","name":"C","id":"G","category":2},
    {"interface":"d","name":"D","id":"G"},
    {"interface":"e","name":"E","id":"G","category":"1"},
    "not an object"
  ])");
  EXPECT_EQ(table["a"].category, "Öffentlich");
  EXPECT_EQ(table["b"].category, "Privat");
  EXPECT_EQ(table["c"].category, "Domänennetzwerk");
  EXPECT_EQ(table.count("d") + table.count("e"), 0u);
  EXPECT_TRUE(profiles_from_file_text("{ not json").empty());
}

// The profile files the guides show, as a newcomer copies them: every entry of each loads.
TEST(NetworkProfiles, TheGuidesExampleFilesLoadWhole) {
  for (const char* guide : {"README.md", "src/network/README.md"}) {
    std::ifstream file(std::filesystem::path(MIRN_SOURCE_DIR) / guide);
    std::stringstream text;
    text << file.rdbuf();
    const std::string whole = text.str();
    const auto named = whole.find(kProfileFileName);
    ASSERT_NE(named, std::string::npos) << guide;
    const std::string fence = "```json\n";
    const auto begin = whole.find(fence, named);
    ASSERT_NE(begin, std::string::npos) << guide << ": no example after the file's name";
    const auto end = whole.find("```", begin + fence.size());
    ASSERT_NE(end, std::string::npos) << guide;
    const std::string example = whole.substr(begin + fence.size(), end - begin - fence.size());
    const auto entries = nlohmann::json::parse(example, nullptr, false);
    ASSERT_TRUE(entries.is_array() && !entries.empty()) << guide << ": " << example;
    const ProfileTable table = profiles_from_file_text(example);
    EXPECT_EQ(table.size(), entries.size()) << guide << ": " << example;
    for (const auto& [key, profile] : table)
      EXPECT_NE(profile.category, texts::kCategoryUnknown) << guide << ": " << key;
  }
}

TEST(AdapterList, NonUtf8NameStillWritesJson) {
  auto list = build_network_adapters({entry("e\xFFth", ip(10, 0, 0, 1))}, std::nullopt, {});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "e\xEF\xBF\xBDth");
  EXPECT_NO_THROW(app::adapter_to_json(list[0]).dump());
}

}  // namespace
}  // namespace mirn::network
