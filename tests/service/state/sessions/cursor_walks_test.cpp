#include "service/state/sessions/cursor_walks.h"

#include <gtest/gtest.h>

#include "cursor_fixture.h"

namespace mirn::service {
namespace {

using namespace std::chrono_literals;
using testing::BusyCursor;
using testing::finish;
using testing::ip;
using testing::make_cursor;

const MonotonicTime kT0{std::chrono::hours{24}};

TEST(CursorWalks, RetainDropsCursorsIdleFor120WholeSeconds) {
  CursorMap cursors;
  auto fresh = make_cursor("s", ip("10.0.0.2"), kT0 + 1s);
  auto idle = make_cursor("s", ip("10.0.0.2"), kT0);
  cursors.emplace("fresh", fresh.cursor);
  cursors.emplace("idle", idle.cursor);

  cursor_map_retain(cursors, kT0 + 120s + 998ms);  // idle 120.998 s, fresh 119.998 s
  EXPECT_EQ(cursors.size(), 1u);
  EXPECT_TRUE(cursors.contains("fresh"));
}

TEST(CursorWalks, BusyCursorIsNeverSweptEvictedOrCountedFinished) {
  CursorMap cursors;
  auto busy = make_cursor("s", ip("10.0.0.2"), kT0);
  cursors.emplace("busy", busy.cursor);
  BusyCursor hold(busy, kT0);  // its last page is being read; it is long idle by the walks' time

  cursor_map_retain(cursors, kT0 + 1h);
  cursor_map_remove_finished(cursors, "s");
  EXPECT_TRUE(cursors.contains("busy"));
  EXPECT_EQ(oldest_finished_cursor(cursors), std::nullopt);
  EXPECT_EQ(count_open_cursors(cursors), 1u);

  hold.release();  // finished now, last used at t0
  EXPECT_EQ(oldest_finished_cursor(cursors), "busy");
  cursor_map_retain(cursors, kT0 + 1h);
  EXPECT_TRUE(cursors.empty());
}

TEST(CursorWalks, OldestFinishedCursorSkipsOpenOnes) {
  CursorMap cursors;
  auto open_old = make_cursor("a", ip("10.0.0.2"), kT0);
  auto finished_mid = make_cursor("b", ip("10.0.0.2"), kT0);
  auto finished_new = make_cursor("c", ip("10.0.0.2"), kT0);
  finish(finished_mid, kT0 + 5s);
  finish(finished_new, kT0 + 9s);
  cursors.emplace("open", open_old.cursor);
  cursors.emplace("mid", finished_mid.cursor);
  cursors.emplace("new", finished_new.cursor);

  EXPECT_EQ(oldest_finished_cursor(cursors), "mid");
  cursors.erase("mid");
  cursors.erase("new");
  EXPECT_EQ(oldest_finished_cursor(cursors), std::nullopt);
}

TEST(CursorWalks, CountsAndRemovalsByOwner) {
  CursorMap cursors;
  std::vector<testing::TestCursor> kept;
  auto add = [&](std::string id, std::string session, const char* address, bool finished) {
    kept.push_back(make_cursor(session, ip(address), kT0));
    if (finished) finish(kept.back(), kT0);
    cursors.emplace(std::move(id), kept.back().cursor);
  };
  add("1", "s1", "10.0.0.2", false);
  add("2", "s1", "10.0.0.2", true);
  add("3", "s2", "10.0.0.2", false);
  add("4", "s3", "::ffff:10.0.0.2", false);

  EXPECT_EQ(count_open_cursors(cursors), 3u);
  EXPECT_EQ(count_open_cursors_of_session(cursors, "s1"), 1u);
  EXPECT_EQ(count_open_cursors_of_address(cursors, ip("10.0.0.2")), 2u);  // the mapped form is another address

  cursor_map_remove_finished(cursors, "s2");
  EXPECT_EQ(cursors.size(), 4u);
  cursor_map_remove_finished(cursors, "s1");
  EXPECT_EQ(cursors.size(), 3u);
  EXPECT_FALSE(cursors.contains("2"));
}

}  // namespace
}  // namespace mirn::service
