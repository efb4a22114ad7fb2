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
  constexpr auto kUnavailable = AdapterChoiceError::SelectedAdapterUnavailable;
  struct Case {
    std::string id;
    std::optional<std::string> chosen;
    AdapterChoiceError error = kUnavailable;
  } cases[] = {
      {"LAN|10.0.0.2", "LAN|10.0.0.2"},
      {"lan|10.0.0.2", std::nullopt},
      {"WLAN|192.168.1.23", std::nullopt, AdapterChoiceError::ProfileUnknown},
      {"LAN|10.0.0.3", std::nullopt},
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
  EXPECT_EQ(adapter_choice_error_text(AdapterChoiceError::SelectedAdapterUnavailable),
            "Die ausgewählte Netzwerkschnittstelle ist nicht verfügbar oder ihr Netzwerkprofil konnte nicht "
            "sicher bestimmt werden.");
}

TEST(AdapterChoice, AutomaticChoiceOrder) {
  auto choose = [](std::vector<NetworkAdapter> list) { return choose_from_adapters(list, std::nullopt); };

  auto resolved_preferred = choose({adapter("a|10.0.0.1", true), adapter("b|10.0.0.2", true, true)});
  EXPECT_EQ(resolved_preferred->id, "b|10.0.0.2");

  auto skips_unresolved_preferred =
      choose({adapter("a|10.0.0.1", false, true), adapter("vpn0|10.0.0.3", true), adapter("eth0|10.0.0.2", true)});
  EXPECT_EQ(skips_unresolved_preferred->id, "eth0|10.0.0.2");

  // Resolved virtual adapters alone are no choice: the phones are not on a
  // VPN's network. Selected by id, one still serves.
  for (auto list :
       {std::vector<NetworkAdapter>{}, std::vector{adapter("vpn1|10.0.0.4", true), adapter("vpn0|10.0.0.3", true)}}) {
    auto none = choose(list);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), AdapterChoiceError::NoUsableAdapter);
  }
  // A private adapter is there; what is missing is its network's profile.
  auto unresolved = choose({adapter("eth0|10.0.0.2", false, true), adapter("wlan0|10.0.1.2", false)});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), AdapterChoiceError::ProfileUnknown);
  EXPECT_EQ(adapter_choice_error_text(AdapterChoiceError::NoUsableAdapter),
            "Keine private IPv4-Netzwerkschnittstelle mit sicher bestimmtem Netzwerkprofil gefunden.");
  EXPECT_FALSE(choose_from_adapters({}, std::string("x|10.0.0.1")));
  EXPECT_EQ(choose_from_adapters({adapter("vpn0|10.0.0.3", true)}, std::string("vpn0|10.0.0.3"))->id, "vpn0|10.0.0.3");
}

TEST(AdapterChoice, ProfileUnknownSaysWhereTheProfileIsDescribed) {
  EXPECT_EQ(adapter_choice_error_text(AdapterChoiceError::ProfileUnknown),
            "Das Netzwerk der privaten Netzwerkschnittstelle hat kein bekanntes Netzwerkprofil.");
  EXPECT_EQ(profile_unknown_text(std::filesystem::path("/home/nutzer/.config/de.mirn.desktop/network-profiles.json")),
            "Das Netzwerk der privaten Netzwerkschnittstelle hat kein bekanntes Netzwerkprofil. Beschreiben Sie es in "
            "der Profildatei /home/nutzer/.config/de.mirn.desktop/network-profiles.json.");
  EXPECT_EQ(profile_unknown_text(std::nullopt),
            "Das Netzwerk der privaten Netzwerkschnittstelle hat kein bekanntes Netzwerkprofil.");
}

}  // namespace
}  // namespace mirn::network
