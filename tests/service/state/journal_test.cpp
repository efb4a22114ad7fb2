/*
 * Drives the transfer journal through starts and updates on a service whose clock is advanced by
 * hand, then reads copies of the records and the updates that reached an observer. One update
 * feeds several results with rules of their own: the record takes every byte count, events are
 * throttled by time and bytes, and speed needs at least a second between samples. The clock moves
 * only through advance, so limits can be tested to the millisecond. The helpers run each coroutine
 * to its end before they return.
 */
#include "service/state/journal.h"

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "test_service.h"

namespace mirn::service {
namespace {

using testing::make_test_service;
using testing::run_async;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Returns the records by value, so a copy taken before an update still shows the old state after
// it.
std::vector<TransferRecord> journal_copy(ServiceState& service) { return run_async(journal_snapshot(service)); }

void start(ServiceState& service, const std::string& id) {
  run_async(start_transfer(service, id, "session-1", TransferDirection::upload, "Urlaub.jpg", 10 * MiB));
}

void update(ServiceState& service, const std::string& id, std::uint64_t bytes,
            std::optional<TransferState> state = std::nullopt) {
  run_async(update_transfer(service, id, bytes, state));
}

// Counts the updates sent, not the calls made. The start of a transfer sends one too, so the
// counts in the tests begin at 1.
std::size_t event_count(const testing::TestService& test) { return test.observer->transfer_updates().size(); }

TEST(Journal, ProgressEventsAreThrottledButStartsAndEndsAlwaysGo) {
  auto test = make_test_service();
  auto& service = *test.state;
  start(service, "t1");
  ASSERT_EQ(event_count(test), 1u);

  // An event goes out once 250 ms or 1 MiB have passed since the last one, whichever comes first.
  // Here neither has.
  test.clock->advance(100ms);
  update(service, "t1", 512 * KiB);
  EXPECT_EQ(event_count(test), 1u) << "100 ms and 512 KiB: nothing sent";
  EXPECT_EQ(journal_copy(service)[0].transferred_bytes, 512 * KiB) << "but the record changed";

  update(service, "t1", MiB - 1);
  EXPECT_EQ(event_count(test), 1u) << "1 MiB - 1 byte since the last event is not enough";
  // The clock still stands at 100 ms, so the byte rule alone sends this one. It also restarts the
  // interval: the 249 ms below are counted from here, otherwise 349 ms since the start would
  // already be enough.
  update(service, "t1", MiB);
  EXPECT_EQ(event_count(test), 2u) << "1 MiB since the last event goes at once";

  test.clock->advance(249ms);
  update(service, "t1", MiB + 1);
  EXPECT_EQ(event_count(test), 2u);
  test.clock->advance(1ms);
  update(service, "t1", MiB + 2);
  EXPECT_EQ(event_count(test), 3u) << "exactly 250 ms after the last event";

  // Two bytes at most and no time have passed since the last event, so only the final state can
  // explain this one.
  update(service, "t1", MiB + 3, TransferState::complete);
  ASSERT_EQ(event_count(test), 4u) << "a final state is always sent";
  const auto last = test.observer->transfer_updates().back();
  EXPECT_EQ(last.service_id, service.service_id);
  EXPECT_EQ(last.transfer, journal_copy(service)[0]);
  EXPECT_EQ(last.transfer.state, TransferState::complete);
  EXPECT_EQ(last.transfer.transferred_bytes, MiB + 3);
}

// A phone that goes before its complete leaves the last chunk's update
// held back by the throttle; the window must still get it.
TEST(Journal, AHeldBackUpdateIsAnnouncedOnceWhenItsIntervalHasPassed) {
  auto test = make_test_service();
  auto& service = *test.state;
  // Read before the start, but the clock does not move in between, so this is also the time of the
  // start event from which the interval is counted.
  const auto started = test.clock->monotonic_now();
  start(service, "t1");
  test.clock->advance(100ms);
  update(service, "t1", 27);
  ASSERT_EQ(event_count(test), 1u) << "held back by the throttle";

  // The result is the time at which the next held-back update falls due, or nullopt when none is
  // waiting. The caller can sleep until then and call again.
  EXPECT_EQ(run_async(announce_due_held_back_updates(service)), started + kEventInterval);
  // 100 ms + 149 ms = 249 ms since the start event, one short of the interval.
  test.clock->advance(149ms);
  EXPECT_EQ(run_async(announce_due_held_back_updates(service)), started + kEventInterval);
  EXPECT_EQ(event_count(test), 1u) << "not before 250 ms since the last event";

  test.clock->advance(1ms);
  EXPECT_EQ(run_async(announce_due_held_back_updates(service)), std::nullopt);
  ASSERT_EQ(event_count(test), 2u);
  EXPECT_EQ(test.observer->transfer_updates().back().transfer, journal_copy(service)[0]);
  EXPECT_EQ(test.observer->transfer_updates().back().transfer.transferred_bytes, 27u);

  EXPECT_EQ(run_async(announce_due_held_back_updates(service)), std::nullopt);
  EXPECT_EQ(event_count(test), 2u) << "announced once";

  // If the interval still ran from the start event, 350 ms would have passed and this update would
  // be sent.
  test.clock->advance(100ms);
  update(service, "t1", 28);
  EXPECT_EQ(event_count(test), 2u) << "the announcement counts as the last event: 100 ms after it, nothing is sent";
}

TEST(Journal, SpeedIsSampledAndSmoothed) {
  auto test = make_test_service();
  auto& service = *test.state;
  start(service, "t1");
  test.clock->advance(2s);
  // 1000 bytes in 2 s make 500 B/s. The first sample is taken as it is, with nothing to blend it
  // with.
  update(service, "t1", 1000);
  auto record = journal_copy(service)[0];
  EXPECT_EQ(record.bytes_per_second, 500.0);
  EXPECT_EQ(record.speed_sample_count, 1u);

  update(service, "t1", 5000);  // same instant: no sample
  record = journal_copy(service)[0];
  EXPECT_EQ(record.bytes_per_second, 500.0);
  EXPECT_EQ(record.speed_sample_count, 1u);
  test.clock->advance(999ms);
  update(service, "t1", 6000);  // still under a second since the sample
  record = journal_copy(service)[0];
  EXPECT_EQ(record.bytes_per_second, 500.0);
  EXPECT_EQ(record.speed_sample_count, 1u);
  EXPECT_EQ(record.transferred_bytes, 6000u) << "the record itself follows every update";

  // The sample runs from 1000 bytes at 2 s to 7000 bytes at 3 s. Had the skipped updates moved its
  // starting point, it would be 1000 bytes in 1 ms, or 1,000,000 B/s. Blended, the result is 1875
  // B/s.
  test.clock->advance(1ms);
  update(service, "t1", 7000);  // a second after the last sample, with every byte since: 6000 B/s, blended 25/75
  record = journal_copy(service)[0];
  EXPECT_DOUBLE_EQ(*record.bytes_per_second, 0.25 * 6000 + 0.75 * 500);
  EXPECT_EQ(record.speed_sample_count, 2u);

  // A lower count would give a negative rate, so the speed and its sample count start over
  // instead.
  update(service, "t1", 10);  // the count went back
  record = journal_copy(service)[0];
  EXPECT_FALSE(record.bytes_per_second);
  EXPECT_EQ(record.speed_sample_count, 0u);
}

// A socket takes a download's pieces in bursts: here three of 512 KiB within
// two milliseconds, every 1.5 s, which is 1 MiB/s. Rates taken between the
// pieces of a burst would put the speed near 1 GB/s.
TEST(Journal, BurstsOfUpdatesAreMeasuredOverAtLeastASecond) {
  auto test = make_test_service();
  auto& service = *test.state;
  start(service, "t1");
  std::uint64_t bytes = 0;
  // The first piece of each burst takes the sample; the other two come 1 and 2 ms later, too soon.
  // The first sample is low, 512 KiB in 1498 ms or about 0.33 MiB/s, but each later one is 1.5 MiB
  // in 1500 ms. After eleven blends about 0.75^11 = 4% of the first error is left, giving roughly
  // 0.97 MiB/s, inside the 5% tolerance.
  for (int burst = 0; burst < 12; ++burst) {
    test.clock->advance(1498ms);
    for (int piece = 0; piece < 3; ++piece) {
      if (piece > 0) test.clock->advance(1ms);
      bytes += 512 * KiB;
      update(service, "t1", bytes);
    }
  }
  const auto record = journal_copy(service)[0];
  ASSERT_TRUE(record.bytes_per_second);
  EXPECT_NEAR(*record.bytes_per_second, static_cast<double>(MiB), 0.05 * MiB);
  EXPECT_EQ(record.speed_sample_count, 12u) << "one sample per burst";
}

TEST(Journal, OneUpdateGivesAllItsTimeFieldsTheSameText) {
  auto test = make_test_service();
  auto& service = *test.state;
  start(service, "t1");
  auto record = journal_copy(service)[0];
  EXPECT_EQ(record.started_at, record.updated_at);
  // Without this step started_at would equal updated_at and the last check would fail.
  test.clock->advance(1500ms);
  update(service, "t1", 99, TransferState::failed);
  record = journal_copy(service)[0];
  ASSERT_TRUE(record.last_progress_at && record.finished_at);
  EXPECT_EQ(*record.last_progress_at, record.updated_at);
  EXPECT_EQ(*record.finished_at, record.updated_at);
  EXPECT_NE(record.started_at, record.updated_at);
}

TEST(Journal, ASecondFinalUpdateKeepsFinishedAtAndIsSent) {
  auto test = make_test_service();
  auto& service = *test.state;
  start(service, "t1");
  test.clock->advance(1s);
  update(service, "t1", 10, TransferState::cancelled);
  const auto first = journal_copy(service)[0];
  test.clock->advance(1s);
  // A finished record is not frozen: state, bytes and updated_at follow the second final update,
  // and only finished_at keeps the time of the first.
  update(service, "t1", 20, TransferState::failed);
  const auto second = journal_copy(service)[0];
  EXPECT_EQ(second.finished_at, first.finished_at);
  EXPECT_EQ(second.state, TransferState::failed);
  EXPECT_EQ(second.transferred_bytes, 20u);
  EXPECT_NE(second.updated_at, first.updated_at);
  EXPECT_EQ(event_count(test), 3u);
}

TEST(Journal, UnknownIdChangesNothingAndIsNotActivity) {
  auto test = make_test_service();
  auto& service = *test.state;
  const auto before = service.last_activity.load();
  test.clock->advance(60s);
  update(service, "missing", 5, TransferState::complete);
  EXPECT_EQ(service.last_activity.load(), before);
  EXPECT_EQ(event_count(test), 0u);

  start(service, "t1");
  test.clock->advance(60s);
  update(service, "t1", 5, TransferState::expired);  // an expiry counts as activity
  // The start came at 60 s and the expiry at 120 s. The update for the unknown id, also at 60 s,
  // had left the activity time alone.
  EXPECT_EQ(service.last_activity.load(), before + 120s);
}

TEST(Journal, RetentionDropsTheOldestFinishedRecordsOnly) {
  auto test = make_test_service();
  auto& service = *test.state;
  // The journal keeps 100 records, so of these 101 finished ones the oldest, done-0, has to go.
  for (int i = 0; i < 101; ++i) {
    start(service, "done-" + std::to_string(i));
    update(service, "done-" + std::to_string(i), 1, TransferState::complete);
  }
  auto journal = journal_copy(service);
  ASSERT_EQ(journal.size(), 100u);
  EXPECT_EQ(journal.front().id, "done-1");

  // With the oldest active and the next one finished, a start drops the
  // finished one.
  auto mixed = make_test_service();
  start(*mixed.state, "active-0");
  start(*mixed.state, "done-1");
  update(*mixed.state, "done-1", 1, TransferState::complete);
  // These 99 starts bring the total to 101 with active-0 and done-1. The limit then removes
  // done-1, although active-0 is older.
  for (int i = 2; i < 101; ++i) start(*mixed.state, "active-" + std::to_string(i));
  journal = journal_copy(*mixed.state);
  ASSERT_EQ(journal.size(), 100u);
  EXPECT_EQ(journal[0].id, "active-0");
  EXPECT_EQ(journal[1].id, "active-2");

  // Active records are never dropped.
  start(*mixed.state, "active-101");
  EXPECT_EQ(journal_copy(*mixed.state).size(), 101u);
  EXPECT_EQ(run_async(count_active_transfers(*mixed.state)), 101u);
}

TEST(Journal, ClearingKeepsActiveRecordsAndTheirSpeed) {
  auto test = make_test_service();
  auto& service = *test.state;
  start(service, "running");
  start(service, "finished");
  update(service, "finished", 1, TransferState::complete);
  // One second and 100 bytes give the running transfer a first sample of 100 B/s, which clearing
  // has to preserve.
  test.clock->advance(1s);
  update(service, "running", 100);
  run_async(clear_finished_transfers(service));
  auto journal = journal_copy(service);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].id, "running");
  test.clock->advance(1s);
  update(service, "running", 300);  // the speed state survived: 0.25*200 + 0.75*100
  EXPECT_DOUBLE_EQ(*journal_copy(service)[0].bytes_per_second, 125.0);
  EXPECT_EQ(run_async(count_active_transfers(service)), 1u);
}

TEST(Journal, EventsAreSentWithNeitherJournalLockHeld) {
  auto test = make_test_service();
  auto& service = *test.state;
  int sent = 0;
  int sent_under_a_lock = 0;
  // Runs while the event is being sent. It uses try_lock because waiting here for a lock that the
  // sender itself held would never end. Both guards are dropped on return, before the service goes
  // on.
  test.observer->on_report = [&](const mirn::testing::ServiceReport&) {
    ++sent;
    auto journal = service.journal.try_lock();
    auto progress = service.transfer_progress.try_lock();
    if (!journal || !progress) ++sent_under_a_lock;
  };
  // One event for each reason to send: the start, 1 MiB of progress, and the final state.
  start(service, "t1");
  update(service, "t1", MiB);
  update(service, "t1", MiB, TransferState::complete);
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(sent_under_a_lock, 0);
}

}  // namespace
}  // namespace mirn::service
