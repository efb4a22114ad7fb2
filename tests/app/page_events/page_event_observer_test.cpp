#include "app/page_events/page_event_observer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/page_events/page_event_batcher.h"
#include "support/recording_shell.h"

namespace mirn::app {

void PrintTo(const PageEvent& event, std::ostream* out) { *out << event.name << ' ' << event.payload_json; }

namespace {

using ::testing::ElementsAreArray;
using Call = mirn::testing::ShellCall;

const service::SessionView kPhone{"s-1", "10.0.0.2", std::nullopt, "Firefox", "a", "b"};

service::TransferUpdate transfer(std::string service_id, std::string id, service::TransferState state,
                                 std::uint64_t bytes) {
  service::TransferRecord record;
  record.id = std::move(id);
  record.session_id = "s-1";
  record.direction = service::TransferDirection::upload;
  record.name = "bild.jpg";
  record.started_at = "a";
  record.transferred_bytes = bytes;
  record.total_bytes = 7;
  record.state = state;
  record.updated_at = "b";
  return service::TransferUpdate{std::move(service_id), std::move(record)};
}

std::string transfer_json(std::string_view service_id, std::string_view id, std::string_view state, int bytes) {
  return R"({"serviceId":")" + std::string(service_id) + R"(","transfer":{"id":")" + std::string(id) +
         R"(","sessionId":"s-1","direction":"upload","name":"bild.jpg","startedAt":"a","lastProgressAt":null,)"
         R"("finishedAt":null,"transferredBytes":)" +
         std::to_string(bytes) + R"(,"totalBytes":7,"bytesPerSecond":null,"speedSampleCount":0,"state":")" +
         std::string(state) + R"(","updatedAt":"b"}})";
}

struct ReportCase {
  std::string_view what;
  std::function<void(service::ServiceObserver&)> report;
  std::vector<Call> calls;
};

// What the page and the tray get of each report: the bytes the desktop page reads.
TEST(PageEventObserver, EachReportBecomesThePagesEventAndAStopAlsoTheTooltipFirst) {
  const std::vector<ReportCase> cases = {
      {"a session upsert",
       [](auto& observer) {
         observer.sessions_changed(service::SessionUpsert{"svc", kPhone});
       },
       {{"event", "sessions-changed",
         R"({"kind":"upsert","serviceId":"svc","session":{"id":"s-1","address":"10.0.0.2","deviceName":null,)"
         R"("clientName":"Firefox","createdAt":"a","lastActivity":"b"}})"}}},
      {"sessions removed",
       [](auto& observer) {
         observer.sessions_changed(service::SessionsRemoved{"svc", {"b", "a"}});
       },
       {{"event", "sessions-changed", R"({"kind":"remove","serviceId":"svc","ids":["b","a"]})"}}},
      {"sessions reset",
       [](auto& observer) { observer.sessions_changed(service::SessionsReset{"svc"}); },
       {{"event", "sessions-changed", R"({"kind":"reset","serviceId":"svc"})"}}},
      {"a transfer update",
       [](auto& observer) { observer.transfer_updated(transfer("svc", "t-1", service::TransferState::complete, 7)); },
       {{"event", "transfer-updated", transfer_json("svc", "t-1", "complete", 7)}}},
      {"the idle stop",
       [](auto& observer) { observer.stopped_when_idle(); },
       {{"tooltip", "main-tray", "MIRN – wegen Inaktivität gestoppt"},
        {"event", "service-status-changed", R"({"reason":"idle","status":"stopped"})"}}},
      {"the lost network",
       [](auto& observer) { observer.network_lost(); },
       {{"tooltip", "main-tray", "MIRN – Netzwerk verloren, Dienst gestoppt"},
        {"event", "network-changed", R"({"available":false})"}}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto shell = std::make_shared<mirn::testing::RecordingShell>();
    PageEventObserver observer{shell};
    c.report(observer);
    EXPECT_EQ(shell->calls(), c.calls);
  }
}

TEST(PageEventObserver, AShellWithoutTrayOrThatRefusesLeavesTheServiceUntouched) {
  auto shell = std::make_shared<mirn::testing::RecordingShell>();
  PageEventObserver observer{shell};
  shell->has_tray_icon = false;
  observer.stopped_when_idle();
  observer.network_lost();
  EXPECT_EQ(shell->calls(),
            (std::vector<Call>{{"event", "service-status-changed", R"({"reason":"idle","status":"stopped"})"},
                               {"event", "network-changed", R"({"available":false})"}}));

  shell->refuse_events = true;
  observer.sessions_changed(service::SessionsReset{"svc"});
  observer.transfer_updated(transfer("svc", "t-1", service::TransferState::active, 0));
  EXPECT_EQ(shell->calls().size(), 2u);
}

// A shell that holds the events as the real one does, in a batcher, and sets
// no tooltip.
class BatchingShell final : public ShellHandle {
 public:
  bool emit_to_all_windows(std::string_view event, std::string payload_json) override {
    (void)batcher.add(PageEvent{.name = std::string(event), .payload_json = std::move(payload_json)}, now);
    return true;
  }
  bool emit_pending_to_all_windows(PendingPageEvent event) override {
    (void)batcher.add(std::move(event), now);
    return true;
  }
  bool set_tray_tooltip(std::string_view, std::string_view) override { return false; }

  PageEventBatcher batcher;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// The records are copies taken at the report, written only when the batch
// is taken; a transfer's states merge by service and transfer id, and the
// events keep their order.
TEST(PageEventObserver, RecordsAreCopiedAtTheReportAndMergedPerTransferInTheBatch) {
  auto shell = std::make_shared<BatchingShell>();
  PageEventObserver observer{shell};
  auto update = transfer("s1", "a", service::TransferState::active, 0);
  observer.transfer_updated(update);
  update.transfer.transferred_bytes = 99;  // after its report: not what goes out
  observer.sessions_changed(service::SessionsReset{"s1"});
  observer.transfer_updated(transfer("s2", "a", service::TransferState::active, 1));
  observer.transfer_updated(transfer("s1", "a", service::TransferState::active, 5));
  observer.transfer_updated(transfer("s1", "a", service::TransferState::complete, 7));
  observer.network_lost();

  EXPECT_THAT(shell->batcher.take(shell->now),
              ElementsAreArray({
                  PageEvent{"transfer-updated", transfer_json("s1", "a", "active", 0)},
                  PageEvent{"transfer-updated", transfer_json("s1", "a", "complete", 7)},
                  PageEvent{"sessions-changed", R"({"kind":"reset","serviceId":"s1"})"},
                  PageEvent{"transfer-updated", transfer_json("s2", "a", "active", 1)},
                  PageEvent{"network-changed", R"({"available":false})"},
              }));
}

}  // namespace
}  // namespace mirn::app
