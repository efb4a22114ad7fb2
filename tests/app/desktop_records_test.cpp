/*
 * Fixes the exact JSON text that service status, networks and firewall status are written as.
 * Records are filled by hand, turned into JSON and compared as whole compact strings, so key
 * order, null values and unescaped umlauts are covered too.
 */
#include "app/commands/desktop_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/compact_json.h"

namespace mirn::app {
namespace {

TEST(DesktopRecords, ServiceStatusOfAStoppedService) {
  service::ServiceStatus status;
  // The other fields keep their defaults, which come out as "stopped", null, zero and empty lists.
  status.error = "Netzwerk nicht verfügbar";
  EXPECT_EQ(*write_compact(service_status_to_json(status)),
            R"({"state":"stopped","serviceId":null,"url":null,"accessCode":null,"startedAt":null,)"
            R"("activeTransfers":0,"sessions":[],"transfers":[],"error":"Netzwerk nicht verfügbar"})");
}

TEST(DesktopRecords, SnapshotMembersForNetworksAndFirewall) {
  network::NetworkAdapter adapter;
  adapter.id = "WLAN|192.168.1.23";
  adapter.name = "WLAN";
  adapter.profile_name = "Zuhause";
  // The address is a number with its first part in the highest byte: C0.A8.01.17 is 192.168.1.23.
  adapter.address = 0xC0A80117;
  adapter.prefix_length = 24;
  adapter.netmask = 0xFFFFFF00;
  adapter.network_id = "unresolved|192.168.1.0/24";
  adapter.category = "Privat";
  adapter.preferred = true;
  network::FirewallStatus firewall{false, std::nullopt, std::nullopt, "Keine Regel"};

  // An ordered object keeps keys as they are inserted, so networks has to be written before
  // firewall.
  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  write_snapshot_networks_key(snapshot, {adapter});
  write_snapshot_firewall_key(snapshot, firewall);
  EXPECT_EQ(
      *write_compact(snapshot),
      R"({"networks":[{"id":"WLAN|192.168.1.23","name":"WLAN","profileName":"Zuhause","address":"192.168.1.23",)"
      R"("prefixLength":24,"networkId":"unresolved|192.168.1.0/24","category":"Privat","profileResolved":false,)"
      R"("preferred":true}],"firewall":{"configured":false,"programPath":null,"port":null,"detail":"Keine Regel",)"
      R"("ruleNeeded":true}})");
}

}  // namespace
}  // namespace mirn::app
