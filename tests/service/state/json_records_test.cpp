/*
 * Compares the JSON written for sessions, transfers, status, phone replies and the network
 * snapshot with exact strings. Comparing text instead of parsed values also fixes key order,
 * explicit nulls and unescaped UTF-8, so a change in any of them fails here. The functions ending
 * in _to_json return an ordered value that text() writes out, while the others write the text
 * themselves and return a result that tests false on failure.
 */
#include "service/state/json_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirn::service {
namespace {

// Dereferences the result unchecked, so the value must be writable; strings in it have to be valid
// UTF-8.
std::string text(const nlohmann::ordered_json& value) { return *write_compact(value); }

// Leaves the progress and finish times, the speed, the sample count and the state unset, so the
// test also pins their defaults: null, null, null, 0 and "active".
TransferRecord sample_transfer() {
  TransferRecord record;
  record.id = "t-1";
  record.session_id = "s-1";
  record.direction = TransferDirection::download;
  record.name = "Größe.txt";
  record.started_at = "2026-01-02T03:04:05+00:00";
  // The largest unsigned 64-bit value. Passing through a double or a signed integer would change
  // its digits.
  record.transferred_bytes = 18'446'744'073'709'551'615u;
  record.total_bytes = 7;
  record.updated_at = "2026-01-02T03:04:05.250+00:00";
  return record;
}

TEST(JsonRecords, SessionViewWritesEveryKeyInOrderWithNulls) {
  SessionView view{"id-1", "192.168.1.20", std::nullopt, "Firefox auf Android", "a", "b"};
  EXPECT_EQ(text(session_view_to_json(view)),
            R"({"id":"id-1","address":"192.168.1.20","deviceName":null,"clientName":"Firefox auf Android",)"
            R"("createdAt":"a","lastActivity":"b"})");
}

TEST(JsonRecords, TransferRecordKeepsUtf8AndWritesSpeedAsShortestDouble) {
  auto record = sample_transfer();
  EXPECT_EQ(text(transfer_record_to_json(record)),
            R"({"id":"t-1","sessionId":"s-1","direction":"download","name":"Größe.txt",)"
            R"("startedAt":"2026-01-02T03:04:05+00:00","lastProgressAt":null,"finishedAt":null,)"
            R"("transferredBytes":18446744073709551615,"totalBytes":7,"bytesPerSecond":null,)"
            R"("speedSampleCount":0,"state":"active","updatedAt":"2026-01-02T03:04:05.250+00:00"})");

  struct Case {
    std::optional<double> speed;
    std::string written;
  };
  // A whole number keeps its ".0", so the field always reads as a floating-point value. Infinity
  // and NaN have no form in JSON and become null.
  const Case cases[] = {
      {5.0, "5.0"},
      {0.1, "0.1"},
      {1234.5678, "1234.5678"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    record.bytes_per_second = c.speed;
    const std::string json = text(transfer_record_to_json(record));
    // The comma closes the number: without it, "0.1" would also match 0.12.
    EXPECT_NE(json.find("\"bytesPerSecond\":" + c.written + ","), std::string::npos) << json;
  }
}

TEST(JsonRecords, SessionEventsNameTheirKindFirst) {
  SessionView view{"id-1", "10.0.0.2", "Pixel", "Chrome", "a", "b"};
  EXPECT_EQ(text(session_event_to_json(SessionUpsert{"svc", view})),
            R"({"kind":"upsert","serviceId":"svc","session":{"id":"id-1","address":"10.0.0.2","deviceName":"Pixel",)"
            R"("clientName":"Chrome","createdAt":"a","lastActivity":"b"}})");
  // The ids are deliberately out of order here, since they must be written in the order given, not
  // sorted.
  EXPECT_EQ(text(session_event_to_json(SessionsRemoved{"svc", {"z", "a", "m"}})),
            R"({"kind":"remove","serviceId":"svc","ids":["z","a","m"]})");
  EXPECT_EQ(text(session_event_to_json(SessionsReset{"svc"})), R"({"kind":"reset","serviceId":"svc"})");
}

TEST(JsonRecords, ServiceStatusOfAStoppedService) {
  // Only the error is set, so the rest shows the defaults: "stopped", nulls for missing values,
  // and empty arrays instead of null for the two lists.
  ServiceStatus status;
  status.error = "Netzwerk nicht verfügbar";
  EXPECT_EQ(*serialize_service_status(status),
            R"({"state":"stopped","serviceId":null,"url":null,"accessCode":null,"startedAt":null,)"
            R"("activeTransfers":0,"sessions":[],"transfers":[],"error":"Netzwerk nicht verfügbar"})");
}

TEST(JsonRecords, PhoneBodies) {
  // The expected text spells out 8388608, which is 8 * 1024 * 1024, so changing upload_chunk_size
  // fails this check.
  EXPECT_EQ(*write_upload_status_body({"u-1", 8, 20, upload_chunk_size, "svc", 1700000000000}),
            R"({"uploadId":"u-1","offset":8,"totalBytes":20,"chunkSize":8388608,"serviceId":"svc",)"
            R"("lastModified":1700000000000})");
  EXPECT_EQ(*write_session_bootstrap_body({"svc", "csrf", true, false, std::nullopt}),
            R"({"serviceId":"svc","csrfToken":"csrf","downloadEnabled":true,"uploadEnabled":false,)"
            R"("maxUploadBytes":null})");
  EXPECT_EQ(*write_final_name_body("Bild (2).jpg"), R"({"name":"Bild (2).jpg"})");

  api::DirectoryPage page;
  // The next cursor and next page stay unset and must still appear, as null keys.
  page.path = "Fotos";
  page.entries.push_back({"Ä.txt", "Fotos/Ä.txt", api::EntryKind::file, 3, std::nullopt});
  page.entries.push_back({"Neu", "Fotos/Neu", api::EntryKind::directory, 0, "2026-01-02T03:04:05+00:00"});
  EXPECT_EQ(*write_directory_page_body(page),
            R"({"path":"Fotos","query":"","entries":[{"name":"Ä.txt","path":"Fotos/Ä.txt","kind":"file","size":3,)"
            R"("modifiedAt":null},{"name":"Neu","path":"Fotos/Neu","kind":"directory","size":0,)"
            R"("modifiedAt":"2026-01-02T03:04:05+00:00"}],"nextCursor":null,"nextPage":null})");
}

TEST(JsonRecords, SnapshotMembersForNetworksAndFirewall) {
  network::NetworkAdapter adapter;
  adapter.id = "WLAN|192.168.1.23";
  adapter.name = "WLAN";
  adapter.profile_name = "Zuhause";
  // The address is a number with its first part in the highest byte: C0 A8 01 17 is 192.168.1.23.
  // The netmask below is not written; the JSON carries only the prefix length.
  adapter.address = 0xC0A80117;
  adapter.prefix_length = 24;
  adapter.netmask = 0xFFFFFF00;
  adapter.network_id = "unresolved|192.168.1.0/24";
  adapter.category = "Privat";
  adapter.preferred = true;
  network::FirewallStatus firewall{false, std::nullopt, std::nullopt, "Keine Regel"};

  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  // Both calls add a key to the same ordered object, which keeps insertion order, so swapping them
  // would put "firewall" first.
  write_snapshot_networks_key(snapshot, {adapter});
  write_snapshot_firewall_key(snapshot, firewall);
  EXPECT_EQ(text(snapshot),
            R"({"networks":[{"id":"WLAN|192.168.1.23","name":"WLAN","profileName":"Zuhause","address":"192.168.1.23",)"
            R"("prefixLength":24,"networkId":"unresolved|192.168.1.0/24","category":"Privat","profileResolved":false,)"
            R"("preferred":true}],"firewall":{"configured":false,"programPath":null,"port":null,"detail":"Keine Regel"}})");
  // On its own, the status has the same form as under the "firewall" key.
  EXPECT_EQ(*serialize_firewall_status(firewall),
            R"({"configured":false,"programPath":null,"port":null,"detail":"Keine Regel"})");
}

TEST(JsonRecords, InvalidUtf8IsAWriteFailureNotAnException) {
  // The byte 0xFF cannot occur in UTF-8. The JSON library throws by default when it writes such a
  // string, and callers rely on getting a failed result instead.
  EXPECT_FALSE(write_final_name_body(std::string("bad\xff", 4)));
}

}  // namespace
}  // namespace mirn::service
