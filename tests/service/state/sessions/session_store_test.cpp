#include "service/state/sessions/session_store.h"

#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "cursor_fixture.h"
#include "session_fixture.h"

namespace mirn::service {

using async::testing::held;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::address;
using testing::run_async;
using testing::SessionFixture;

TEST(SessionStore, MapOperationsCompareAddressesByFamilyAndBytes) {
  SessionFixture f;
  f.add_session("a", "10.0.0.2");
  f.add_session("b", "10.0.0.2");
  f.add_session("c", "::a00:2");  // the same low bytes, but IPv6
  f.add_session("old", "10.0.0.2", 86'400s);
  auto held_sessions = held(f.state.sessions);
  auto& sessions = *held_sessions;

  EXPECT_EQ(count_sessions_for_address(sessions, address("10.0.0.2")), 3u);
  EXPECT_EQ(count_sessions_for_address(sessions, address("::a00:2")), 1u);
  EXPECT_EQ(collect_expired_session_ids(sessions, f.now()), std::vector<std::string>{"old"});

  session_retain_expired(sessions, f.now());
  EXPECT_EQ(sessions.size(), 3u);
  session_map_remove(sessions, "nobody");
  EXPECT_EQ(sessions.size(), 3u);
  session_map_remove(sessions, "b");
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_FALSE(sessions.contains("token-b"));
}

TEST(SessionStore, EventsCarryTheServiceAndTheSessionsInOrder) {
  SessionFixture f;
  const auto s = f.add_session("s1", "10.0.0.2");
  emit_sessions_removed(f.state, {});
  emit_session_upsert(f.state, s);
  emit_sessions_removed(f.state, {"s2", "s1"});

  const std::string service_id = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
  const SessionView view{
      "s1", "10.0.0.2", std::nullopt, "Firefox", "2023-11-14T22:13:20+00:00", "2023-11-14T22:13:20+00:00"};
  EXPECT_EQ(f.session_events(),
            (std::vector<SessionChange>{SessionUpsert{service_id, view}, SessionsRemoved{service_id, {"s2", "s1"}}}));
}

// What one session holds, and what the test can see of it from outside the
// stores' locks while an event is being sent.
struct Holdings {
  std::optional<async::WatchReceiver<bool>> download;
  std::weak_ptr<DirectoryCursor> cursor;

  bool download_cancelled() const { return download->borrow(); }
  bool cursor_dropped() const { return cursor.expired(); }
};

// Two sessions expire on one tick. Each one's downloads, uploads and cursors
// end completely before the next one's, and one event names both.
TEST(SessionStore, ExpiredSessionsOfOneTickAreReleasedOneAfterTheOther) {
  SessionFixture f;
  f.add_session("s1", "10.0.0.2", 0s, 10s);
  f.add_session("s2", "10.0.0.3", 0s, 10s);
  f.add_session("live", "10.0.0.4", 0s, 0s);
  std::map<std::string, Holdings> held;
  for (const std::string id : {"s1", "s2"}) {
    held[id].download = run_async([&]() -> asio::awaitable<std::optional<async::WatchReceiver<bool>>> {
      auto adding = f.add_download("lease-" + id, id, "10.0.0.2");
      auto receiver = co_await std::move(adding);
      co_return receiver;
    }());
    run_async([&]() -> asio::awaitable<void> {
      auto adding = f.add_upload("up-" + id, id);
      co_await std::move(adding);
    }());
    auto cursor = testing::make_cursor(id, address("10.0.0.2"), f.now()).cursor;
    held[id].cursor = cursor;
    async::testing::held(f.state.cursors)->emplace("cursor-" + id, std::move(cursor));
  }
  f.test.clock->advance(22'490s);

  // At each upload's cancellation event: which of the other resources have ended?
  std::vector<std::string> seen;
  f.test.observer->on_report = [&](const mirn::testing::ServiceReport& report) {
    const auto* update = std::get_if<TransferUpdate>(&report);
    if (update == nullptr || update->transfer.state != TransferState::cancelled) return;
    const std::string owner = update->transfer.id == "transfer-up-s1" ? "s1" : "s2";
    const std::string other = owner == "s1" ? "s2" : "s1";
    seen.push_back(owner + (held[owner].download_cancelled() ? " download-cancelled" : "") +
                   (held[owner].cursor_dropped() ? " cursor-dropped" : "") +
                   (held[other].download_cancelled() ? " other-download-cancelled" : "") +
                   (held[other].cursor_dropped() ? " other-cursor-dropped" : ""));
  };

  std::vector<std::string> ids;
  run_async([&]() -> asio::awaitable<void> {
    {
      auto guard = co_await f.state.sessions.lock();
      ids = collect_expired_session_ids(*guard, f.now());
      session_retain_expired(*guard, f.now());
    }
    auto releasing = release_session_resources(f.state, ids, f.blocking_pool());
    co_await std::move(releasing);
    emit_sessions_removed(f.state, ids);
  }());

  ASSERT_EQ(ids.size(), 2u);
  const std::string& first = ids[0];
  EXPECT_EQ(seen,
            (std::vector<std::string>{first + " download-cancelled",
                                      ids[1] + " download-cancelled other-download-cancelled other-cursor-dropped"}));
  EXPECT_TRUE(held["s1"].cursor_dropped() && held["s2"].cursor_dropped());
  EXPECT_EQ(f.session_count(), 1u);
  EXPECT_EQ(f.session_events(), (std::vector<SessionChange>{SessionsRemoved{f.state.service_id, ids}}));
}

TEST(SessionStore, ReleasingNoSessionsTouchesNothing) {
  SessionFixture f;
  f.add_session("s1", "10.0.0.2");
  auto receiver = run_async([&]() -> asio::awaitable<std::optional<async::WatchReceiver<bool>>> {
    auto adding = f.add_download("lease", "s1", "10.0.0.2");
    auto made = co_await std::move(adding);
    auto releasing = release_session_resources(f.state, {}, f.blocking_pool());
    co_await std::move(releasing);
    auto other = release_session_resources(f.state, {"someone-else"}, f.blocking_pool());
    co_await std::move(other);
    co_return made;
  }());
  EXPECT_FALSE(receiver->borrow());
  EXPECT_EQ(held(f.state.downloads)->size(), 1u);
  EXPECT_TRUE(f.session_events().empty());
}

}  // namespace
}  // namespace mirn::service
