#include "network/adapter_choice.h"

#include <gtest/gtest.h>

namespace mirn::network {
namespace {

NetworkAdapter adapter(std::string id, bool resolved, bool preferred = false) {
  NetworkAdapter a;
  a.id = id;
  a.name = id.substr(0, id.find('|'));
  a.profile_resolved = resolved;
  a.preferred = preferred;
  return a;
}

TEST(AdapterChoice, PreferredIdMustMatchExactlyAndBeResolved) {
  std::vector<NetworkAdapter> list = {adapter("WLAN|192.168.1.23", false, true), adapter("LAN|10.0.0.2", true)};
  const AdapterChoiceFailure unavailable{AdapterChoiceError::SelectedAdapterUnavailable, {}};
  struct Case {
    std::string id;
    std::optional<std::string> chosen;
    AdapterChoiceFailure error;
  } cases[] = {
      {"LAN|10.0.0.2", "LAN|10.0.0.2", {}},
      {"lan|10.0.0.2", std::nullopt, unavailable},
      {"WLAN|192.168.1.23", std::nullopt, {AdapterChoiceError::ProfileUnknown, "WLAN"}},
      {"LAN|10.0.0.3", std::nullopt, unavailable},
  };
  for (const auto& c : cases) {
    auto chosen = choose_from_adapters(list, c.id);
    if (c.chosen) {
      ASSERT_TRUE(chosen) << c.id;
      EXPECT_EQ(chosen->id, *c.chosen);
    } else {
      ASSERT_FALSE(chosen) << c.id;
      EXPECT_EQ(chosen.error(), c.error) << c.id;
    }
  }
}

TEST(AdapterChoice, AutomaticChoiceOrder) {
  auto choose = [](std::vector<NetworkAdapter> list) { return choose_from_adapters(list, std::nullopt); };

  auto resolved_preferred = choose({adapter("a|10.0.0.1", true), adapter("b|10.0.0.2", true, true)});
  EXPECT_EQ(resolved_preferred->id, "b|10.0.0.2");

  auto skips_unresolved_preferred =
      choose({adapter("a|10.0.0.1", false, true), adapter("vpn0|10.0.0.3", true), adapter("eth0|10.0.0.2", true)});
  EXPECT_EQ(skips_unresolved_preferred->id, "eth0|10.0.0.2");

  // With only resolved virtual adapters the first in list order serves, also
  // before a real interface whose network has no known profile.
  auto only_virtual = choose({adapter("vpn1|10.0.0.4", true), adapter("vpn0|10.0.0.3", true)});
  ASSERT_TRUE(only_virtual);
  EXPECT_EQ(only_virtual->id, "vpn1|10.0.0.4");
  auto virtual_before_unresolved = choose({adapter("eth0|10.0.0.2", false, true), adapter("vpn0|10.0.0.3", true)});
  ASSERT_TRUE(virtual_before_unresolved);
  EXPECT_EQ(virtual_before_unresolved->id, "vpn0|10.0.0.3");

  for (auto list : {std::vector<NetworkAdapter>{}, std::vector{adapter("vpn0|10.0.0.3", false)}}) {
    auto none = choose(list);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (AdapterChoiceFailure{AdapterChoiceError::NoUsableAdapter, {}}));
  }
  // A private adapter is there; what is missing is its network's profile,
  // named for the first such interface in list order.
  auto unresolved = choose(
      {adapter("wlan0|10.0.1.2", false, true), adapter("eth0|10.0.0.2", false), adapter("vpn0|10.0.2.2", false)});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), (AdapterChoiceFailure{AdapterChoiceError::ProfileUnknown, "wlan0"}));
  EXPECT_FALSE(choose_from_adapters({}, std::string("x|10.0.0.1")));
  EXPECT_EQ(choose_from_adapters({adapter("vpn0|10.0.0.3", true)}, std::string("vpn0|10.0.0.3"))->id, "vpn0|10.0.0.3");
}

TEST(AdapterChoice, ProfileUnknownNamesTheInterfaceAndWhereTheProfileIsDescribed) {
  EXPECT_EQ(
      profile_unknown_text("eth0", std::filesystem::path("/home/nutzer/.config/de.mirn.desktop/network-profiles.json")),
      "Für das Netzwerk an eth0 ist kein Netzwerkprofil bekannt. Beschreiben Sie es in der Profildatei "
      "/home/nutzer/.config/de.mirn.desktop/network-profiles.json.");
  EXPECT_EQ(profile_unknown_text("eth0", std::nullopt), "Für das Netzwerk an eth0 ist kein Netzwerkprofil bekannt.");
}

}  // namespace
}  // namespace mirn::network
