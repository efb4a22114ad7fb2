#include "app/page_events/page_event_batcher.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mirn::app {

void PrintTo(const PageEvent& event, std::ostream* out) { *out << event.name << ' ' << event.payload_json; }

namespace {

using ::testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string transfer(std::string_view service, std::string_view id, std::string_view state, int bytes) {
  return R"({"serviceId":")" + std::string(service) + R"(","transfer":{"id":")" + std::string(id) + R"(","state":")" +
         std::string(state) + R"(","transferredBytes":)" + std::to_string(bytes) + "}}";
}

// An event as it is added, and what the page gets of it.
struct Sent {
  PendingPageEvent pending;
  PageEvent page;
};

PagePayloadWriter writing(std::string payload) {
  return [payload = std::move(payload)] { return std::optional{payload}; };
}

Sent update(std::string_view service, std::string_view id, std::string_view state, int bytes) {
  PageEvent page{.name = "transfer-updated", .payload_json = transfer(service, id, state, bytes)};
  return Sent{PendingPageEvent{.name = page.name,
                               .write_payload = writing(page.payload_json),
                               .transfer = TransferSlot{.key = std::string(service) + '/' + std::string(id),
                                                        .final_state = state != "active"}},
              page};
}

Sent other(std::string_view name, std::string_view payload) {
  PageEvent page{.name = std::string(name), .payload_json = std::string(payload)};
  return Sent{PendingPageEvent{.name = page.name, .write_payload = writing(page.payload_json), .transfer = {}}, page};
}

Sent unwritable(std::string_view name) {
  return Sent{
      PendingPageEvent{
          .name = std::string(name), .write_payload = [] { return std::optional<std::string>{}; }, .transfer = {}},
      PageEvent{}};
}

std::vector<PageEvent> pages(const std::vector<Sent>& sent) {
  std::vector<PageEvent> out;
  for (const Sent& s : sent) out.push_back(s.page);
  return out;
}

struct BatchCase {
  std::string_view what;
  std::vector<Sent> sent;
  std::vector<Sent> batch;
};

TEST(PageEventBatcher, MergesEachTransferToItsStartAndLastState) {
  const auto a_start = update("s1", "a", "active", 0);
  const auto a_half = update("s1", "a", "active", 50);
  const auto a_done = update("s1", "a", "complete", 100);
  const auto b_start = update("s1", "b", "active", 0);
  const auto b_failed = update("s1", "b", "failed", 10);
  const auto other_service_a = update("s2", "a", "active", 7);
  const auto stop = other("stop-requested", "null");
  const auto sessions = other("sessions-changed", R"({"serviceId":"s1","kind":"reset"})");
  const auto unslotted = other("transfer-updated", transfer("s1", "a", "active", 1));
  const std::vector<BatchCase> cases = {
      {"one start", {a_start}, {a_start}},
      {"progress keeps the last state only", {a_start, a_half}, {a_half}},
      {"start and end in one batch keep both", {a_start, a_half, a_done}, {a_start, a_done}},
      // The batcher cannot tell a start from progress: the first active state is kept beside the end.
      {"an active state and the end in one batch", {a_half, a_done}, {a_half, a_done}},
      {"an end alone", {a_done}, {a_done}},
      {"two transfers keep their first places", {a_start, b_start, a_half, b_failed}, {a_half, b_start, b_failed}},
      {"the same id of another service is another transfer", {a_start, other_service_a}, {a_start, other_service_a}},
      {"other events pass in order", {stop, a_start, sessions, a_done, stop}, {stop, a_start, a_done, sessions, stop}},
      {"identical other events are not merged", {sessions, sessions}, {sessions, sessions}},
      {"an event without a transfer slot is never merged, whatever its name",
       {unslotted, unslotted},
       {unslotted, unslotted}},
      {"an event whose payload cannot be written is left out", {stop, unwritable("x"), sessions}, {stop, sessions}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    PageEventBatcher batcher;
    const auto now = Clock::now();
    for (const Sent& event : c.sent) (void)batcher.add(event.pending, now);
    EXPECT_THAT(batcher.take(now), ElementsAreArray(pages(c.batch)));
    EXPECT_TRUE(batcher.take(now).empty());
  }
}

TEST(PageEventBatcher, WritesOnlyThePayloadsItSendsAndOnlyWhenTaken) {
  int writes = 0;
  const auto counted = [&writes](Sent sent) {
    sent.pending.write_payload = [&writes, write = sent.pending.write_payload] {
      ++writes;
      return write();
    };
    return sent;
  };
  PageEventBatcher batcher;
  const auto now = Clock::now();
  for (int bytes : {0, 10, 20, 30}) (void)batcher.add(counted(update("s1", "a", "active", bytes)).pending, now);
  (void)batcher.add(counted(update("s1", "a", "complete", 40)).pending, now);
  EXPECT_EQ(writes, 0);
  EXPECT_THAT(batcher.take(now),
              ElementsAreArray(pages({update("s1", "a", "active", 0), update("s1", "a", "complete", 40)})));
  EXPECT_EQ(writes, 2);
}

TEST(PageEventBatcher, AWrittenEventPassesAsItIs) {
  PageEventBatcher batcher;
  const auto now = Clock::now();
  (void)batcher.add(update("s1", "a", "active", 0).page, now);
  (void)batcher.add(update("s1", "a", "active", 5).page, now);
  EXPECT_THAT(batcher.take(now),
              ElementsAreArray(pages({update("s1", "a", "active", 0), update("s1", "a", "active", 5)})));
}

TEST(PageEventBatcher, ALaterBatchStartsAfresh) {
  PageEventBatcher batcher;
  const auto start = Clock::now();
  (void)batcher.add(update("s1", "a", "active", 0).pending, start);
  EXPECT_THAT(batcher.take(start), ElementsAreArray(pages({update("s1", "a", "active", 0)})));
  (void)batcher.add(update("s1", "a", "active", 10).pending, start);
  (void)batcher.add(update("s1", "a", "complete", 20).pending, start);
  // The batch before held the start; this one holds the active state it saw and the end.
  EXPECT_THAT(batcher.take(start + milliseconds(250)),
              ElementsAreArray(pages({update("s1", "a", "active", 10), update("s1", "a", "complete", 20)})));
}

TEST(PageEventBatcher, RunsAtOnceAfterAQuietSpellThenAtMostEvery250Ms) {
  PageEventBatcher batcher;
  const auto t0 = Clock::now();
  EXPECT_EQ(batcher.add(other("stop-requested", "null").pending, t0), t0);
  // A run is due already: the next events only join the batch.
  EXPECT_EQ(batcher.add(update("s1", "a", "active", 0).pending, t0 + milliseconds(1)), std::nullopt);
  EXPECT_EQ(batcher.take(t0 + milliseconds(2)).size(), 2u);

  // Right after a batch the next one waits for the interval.
  EXPECT_EQ(batcher.add(update("s1", "a", "active", 5).pending, t0 + milliseconds(10)), t0 + milliseconds(252));
  EXPECT_EQ(batcher.add(update("s1", "a", "active", 6).pending, t0 + milliseconds(20)), std::nullopt);
  EXPECT_THAT(batcher.take(t0 + milliseconds(252)), ElementsAreArray(pages({update("s1", "a", "active", 6)})));

  // After a quiet spell longer than the interval the next event goes out at once.
  EXPECT_EQ(batcher.add(update("s1", "a", "active", 9).pending, t0 + milliseconds(900)), t0 + milliseconds(900));
}

TEST(PageEventBatcher, ARunWithNothingQueuedTakesNothingAndKeepsTheInterval) {
  PageEventBatcher batcher;
  const auto t0 = Clock::now();
  (void)batcher.add(other("stop-requested", "null").pending, t0);
  EXPECT_EQ(batcher.take(t0).size(), 1u);
  EXPECT_TRUE(batcher.take(t0 + milliseconds(50)).empty());
  EXPECT_EQ(batcher.add(other("stop-requested", "null").pending, t0 + milliseconds(100)), t0 + milliseconds(250));
}

}  // namespace
}  // namespace mirn::app
