#include "service/state/sessions/session_lookup.h"

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "async/guarded_testing.h"
#include "service/state/inbox_usage_testing.h"
#include "session_fixture.h"
#include "support/test_runtime.h"

namespace mirn::service {

using async::testing::held;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::address;
using testing::inbox_usage_snapshot;
using testing::run_async;
using testing::SessionFixture;

asio::awaitable<std::optional<SessionRecord>> look_up(SessionFixture& f, const SessionRecord& s, const char* client) {
  auto lookup = lookup_session(f.state, s.token, address(client), f.blocking_pool());
  auto found = co_await std::move(lookup);
  co_return found;
}

struct ExpiryCase {
  std::chrono::seconds age;
  std::chrono::seconds idle;
  bool live;
};

TEST(SessionLookup, ExpiresAtTheIdleAndAgeLimitsInWholeSeconds) {
  const ExpiryCase cases[] = {
      {22'499s, 22'499s, true}, {22'500s, 22'500s, false}, {86'399s, 1s, true},
      {86'400s, 0s, false},     {90'000s, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.age.count()) + " " + std::to_string(c.idle.count()));
    SessionFixture f;
    const auto s = f.add_session("s1", "10.0.0.2", c.age, c.idle);
    if (c.live) f.test.clock->advance(999ms);  // fractions of a second never count
    const auto found = run_async(look_up(f, s, "10.0.0.2"));
    EXPECT_EQ(found.has_value(), c.live);
    EXPECT_EQ(f.session_count(), c.live ? 1u : 0u);
    EXPECT_EQ(f.session_events().size(), c.live ? 0u : 1u);
  }
}

TEST(SessionLookup, ValidLookupRefreshesTheSessionAndTheServiceActivity) {
  SessionFixture f;
  const auto s = f.add_session("s1", "10.0.0.2", 100s, 50s);
  f.state.last_activity.store(MonotonicTime{});
  f.test.clock->advance(1500ms);

  const auto found = run_async(look_up(f, s, "10.0.0.2"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->csrf_token, "csrf-s1");
  EXPECT_EQ(found->last_activity_instant, f.now());
  EXPECT_EQ(found->last_activity_at, "2023-11-15T22:13:21.500+00:00");
  EXPECT_EQ(f.state.last_activity.load(), f.now());
  EXPECT_EQ(held(f.state.sessions)->at(s.token).last_activity_instant, f.now());
  EXPECT_TRUE(f.session_events().empty());
}

TEST(SessionLookup, AnotherAddressGetsNothingAndChangesNothing) {
  SessionFixture f;
  const auto s = f.add_session("s1", "10.0.0.2", 100s, 50s);
  for (const char* other : {"10.0.0.3", "::ffff:10.0.0.2"}) {
    EXPECT_FALSE(run_async(look_up(f, s, other)));
  }
  EXPECT_EQ(held(f.state.sessions)->at(s.token).last_activity_instant, s.last_activity_instant);
  EXPECT_TRUE(run_async(look_up(f, s, "10.0.0.2")));
  EXPECT_TRUE(f.session_events().empty());
}

TEST(SessionLookup, ExpiredTokenFromAnotherAddressStillEndsTheSession) {
  SessionFixture f;
  const auto s = f.add_session("s1", "10.0.0.2", 0s, 22'500s);
  EXPECT_FALSE(run_async(look_up(f, s, "10.0.0.9")));
  EXPECT_EQ(f.session_count(), 0u);
  EXPECT_EQ(f.session_events(), (std::vector<SessionChange>{SessionsRemoved{f.state.service_id, {"s1"}}}));
}

TEST(SessionLookup, UnknownTokenAnswersNothingWithoutEvent) {
  SessionFixture f;
  SessionRecord ghost;
  ghost.token = "nobody";
  EXPECT_FALSE(run_async(look_up(f, ghost, "10.0.0.2")));
  f.add_session("s1", "10.0.0.2");
  EXPECT_FALSE(run_async(look_up(f, ghost, "10.0.0.2")));
  EXPECT_TRUE(f.test.observer->reports().empty());
}

// Many requests present the same expired token at once on a multi-threaded
// runtime: the session ends once, with one event and one cancellation.
TEST(SessionLookup, ConcurrentLookupsOfAnExpiredTokenEndItOnce) {
  SessionFixture f;
  const auto s = f.add_session("s1", "10.0.0.2", 0s, 1s);
  run_async([&]() -> asio::awaitable<void> {
    auto adding = f.add_upload("u1", "s1");
    co_await std::move(adding);
  }());
  f.test.clock->advance(22'500s);

  mirn::testing::TestRuntime runtime{4};
  std::atomic<int> answered_nothing = 0;
  for (int i = 0; i < 16; ++i) {
    asio::co_spawn(
        runtime.io(),
        [&]() -> asio::awaitable<void> {
          auto lookup = look_up(f, s, "10.0.0.2");
          auto found = co_await std::move(lookup);
          if (!found) ++answered_nothing;
        },
        asio::detached);
  }
  runtime.finish();
  EXPECT_EQ(answered_nothing.load(), 16);
  EXPECT_EQ(f.session_events().size(), 1u);
  int cancellations = 0;
  for (const auto& update : f.test.observer->transfer_updates()) {
    if (update.transfer.state == TransferState::cancelled) ++cancellations;
  }
  EXPECT_EQ(cancellations, 1);
  EXPECT_EQ(inbox_usage_snapshot(f.state), InboxUsage{});
}

// The session ends while a chunk of its upload is being written (the chunk
// gate is held): the upload is cancelled and its reservation returned at
// once, but the partial file goes only after the chunk has let go.
TEST(SessionLookup, EndingASessionWaitsForTheRunningChunkBeforeDeletingItsFile) {
  SessionFixture f;
  const auto s = f.add_session("s1", "10.0.0.2", 0s, 1s);
  std::shared_ptr<UploadRecord> upload;
  std::filesystem::path partial;
  bool file_there_after_lookup = false;
  bool file_there_while_chunk_runs = false;

  mirn::testing::TestRuntime runtime{3};
  asio::co_spawn(
      runtime.io(),
      [&]() -> asio::awaitable<void> {
        auto adding = f.add_upload("u1", "s1", 7);
        upload = co_await std::move(adding);
        partial = held(*upload)->partial_path;
        auto chunk = held(*upload)->chunk_gate->try_acquire();  // a chunk write in progress
        f.test.clock->advance(22'500s);

        auto lookup = look_up(f, s, "10.0.0.2");
        auto found = co_await std::move(lookup);
        EXPECT_FALSE(found);
        file_there_after_lookup = std::filesystem::exists(partial);
        // Give a discard that wrongly skipped the gate every chance to finish.
        auto settling = testing::settle(f);
        co_await std::move(settling);
        file_there_while_chunk_runs = std::filesystem::exists(partial);

        EXPECT_TRUE(held(*upload)->removed);
        EXPECT_TRUE(held(*upload)->cancel_flag->load());
        EXPECT_TRUE(held(f.state.uploads)->empty());
        const auto record = co_await f.transfer("transfer-u1");
        EXPECT_EQ(record->state, TransferState::cancelled);
        EXPECT_EQ(record->transferred_bytes, 7u);
        EXPECT_EQ(inbox_usage_snapshot(f.state), InboxUsage{});
        chunk.reset();  // the chunk ends; the discard may run now
      },
      asio::detached);
  runtime.finish();
  // The runtime ran out of work: the detached discard has finished too.
  EXPECT_TRUE(file_there_after_lookup);
  EXPECT_TRUE(file_there_while_chunk_runs);
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(inbox_usage_snapshot(f.state), InboxUsage{});
  EXPECT_EQ(f.session_events().size(), 1u);
}

}  // namespace
}  // namespace mirn::service
