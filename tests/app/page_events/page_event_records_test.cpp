/*
 * Pins the exact JSON text in which sessions, session changes and transfers are written, so key
 * order, nulls and number formats cannot drift unnoticed. A record passes through its to_json
 * function into an ordered value, and write_compact turns that into text. The text helper unwraps
 * the result for the tests that expect success, while the last test looks at the failed write
 * itself.
 */
#include "app/page_events/page_event_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/compact_json.h"

namespace mirn::app {
namespace {

using service::SessionsRemoved;
using service::SessionsReset;
using service::SessionUpsert;
using service::SessionView;
using service::TransferDirection;
using service::TransferRecord;

// The dereference relies on the write having succeeded. A value that may fail, such as one with
// broken UTF-8, has to go to write_compact directly.
std::string text(const nlohmann::ordered_json& value) { return *write_compact(value); }

TransferRecord sample_transfer() {
  TransferRecord record;
  record.id = "t-1";
  record.session_id = "s-1";
  record.direction = TransferDirection::download;
  record.name = "Größe.txt";
  record.started_at = "2026-01-02T03:04:05+00:00";
  // The largest unsigned 64-bit value, which neither a signed integer nor a double holds exactly,
  // so all twenty digits must survive. It also exceeds total_bytes, which shows that both are
  // written as stored.
  record.transferred_bytes = 18'446'744'073'709'551'615u;
  record.total_bytes = 7;
  record.updated_at = "2026-01-02T03:04:05.250+00:00";
  return record;
}

TEST(WindowRecords, SessionViewWritesEveryKeyInOrderWithNulls) {
  SessionView view{"id-1", "192.168.1.20", std::nullopt, "Firefox auf Android", "a", "b"};
  EXPECT_EQ(text(session_view_to_json(view)),
            R"({"id":"id-1","address":"192.168.1.20","deviceName":null,"clientName":"Firefox auf Android",)"
            R"("createdAt":"a","lastActivity":"b"})");
}

TEST(WindowRecords, TransferRecordKeepsUtf8AndWritesSpeedAsShortestDouble) {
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
  // A whole speed keeps its fraction, so 5.0 does not become 5. Infinity and NaN have no form in
  // JSON and come out as null, like a speed that is absent.
  const Case cases[] = {
      {5.0, "5.0"},           {0.1, "0.1"}, {1234.5678, "1234.5678"}, {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    record.bytes_per_second = c.speed;
    const std::string json = text(transfer_record_to_json(record));
    // The key in front and the comma behind fence the number in: 0.1 written as
    // 0.10000000000000001 would not match.
    EXPECT_NE(json.find("\"bytesPerSecond\":" + c.written + ","), std::string::npos) << json;
  }
}

TEST(WindowRecords, SessionEventsNameTheirKindFirst) {
  SessionView view{"id-1", "10.0.0.2", "Pixel", "Chrome", "a", "b"};
  EXPECT_EQ(text(session_change_to_json(SessionUpsert{"svc", view})),
            R"({"kind":"upsert","serviceId":"svc","session":{"id":"id-1","address":"10.0.0.2","deviceName":"Pixel",)"
            R"("clientName":"Chrome","createdAt":"a","lastActivity":"b"}})");
  // The ids are out of alphabetical order on purpose, so a writer that sorted them would fail
  // here.
  EXPECT_EQ(text(session_change_to_json(SessionsRemoved{"svc", {"z", "a", "m"}})),
            R"({"kind":"remove","serviceId":"svc","ids":["z","a","m"]})");
  EXPECT_EQ(text(session_change_to_json(SessionsReset{"svc"})), R"({"kind":"reset","serviceId":"svc"})");
}

TEST(WindowRecords, TransferUpdateNamesTheServiceFirst) {
  const std::string written = text(transfer_update_to_json(service::TransferUpdate{"svc", sample_transfer()}));
  EXPECT_EQ(written, R"({"serviceId":"svc","transfer":)" + text(transfer_record_to_json(sample_transfer())) + "}");
}

TEST(WindowRecords, InvalidUtf8IsAWriteFailureNotAnException) {
  // The byte 0xff occurs nowhere in valid UTF-8. The write must come back empty instead of
  // throwing.
  SessionView view{"id-1", "10.0.0.2", std::string("bad\xff", 4), "Chrome", "a", "b"};
  EXPECT_FALSE(write_compact(session_view_to_json(view)));
}

}  // namespace
}  // namespace mirn::app
