#include "service/state/sessions/cursor_store.h"

#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "cursor_fixture.h"
#include "service/state/sessions/cursor_walks.h"
#include "session_fixture.h"
#include "support/numbered_text.h"

namespace mirn::service {

using async::testing::held;
namespace {

using mirn::testing::numbered;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::address;
using testing::BusyCursor;
using testing::finish;
using testing::make_cursor;
using testing::run_async;
using testing::SessionFixture;
using testing::TestCursor;

struct CursorFixture : SessionFixture {
  std::vector<TestCursor> made;
  int next_id = 0;

  [[nodiscard]] std::expected<void, CursorRefusal> open(const SessionRecord& s, bool finished_afterwards = false) {
    made.push_back(make_cursor(s.id, s.client_address, now()));
    const std::string id = "c" + std::to_string(next_id++);
    auto result = run_async([&]() -> asio::awaitable<std::expected<void, CursorRefusal>> {
      auto registering = register_cursor(state, s.token, s.id, s.client_address, id, made.back().cursor);
      auto registered = co_await std::move(registering);
      co_return registered;
    }());
    if (result && finished_afterwards) finish(made.back(), now());
    return result;
  }

  [[nodiscard]] std::expected<std::shared_ptr<DirectoryCursor>, CursorNotFound> find(std::string id,
                                                                                     std::string session,
                                                                                     std::string path = "",
                                                                                     std::string search = "") {
    return run_async([&]() -> asio::awaitable<std::expected<std::shared_ptr<DirectoryCursor>, CursorNotFound>> {
      auto finding = find_cursor(state, id, session, path, search, blocking_pool());
      auto found = co_await std::move(finding);
      co_return found;
    }());
  }
};

TEST(CursorStore, FifthOpenCursorOfASessionAndNinthOfAnAddressAreRefused) {
  CursorFixture f;
  const auto a = f.add_session("a", "10.0.0.2");
  const auto b = f.add_session("b", "10.0.0.2");
  const auto c = f.add_session("c", "10.0.0.2");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.open(a));
  EXPECT_EQ(f.open(a), std::unexpected(CursorRefusal::session));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.open(b));
  EXPECT_EQ(f.open(c), std::unexpected(CursorRefusal::address));
  EXPECT_EQ(held(f.state.cursors)->size(), 8u);
}

TEST(CursorStore, SessionsFinishedCursorsMakeRoomForItsNewOne) {
  CursorFixture f;
  const auto a = f.add_session("a", "10.0.0.2");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.open(a, /*finished_afterwards=*/true));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.open(a));
  EXPECT_TRUE(f.open(a));
  EXPECT_EQ(held(f.state.cursors)->size(), 4u);
}

TEST(CursorStore, RefusesAnInvalidSessionWithoutTouchingTheStore) {
  CursorFixture f;
  const auto a = f.add_session("a", "10.0.0.2");
  const auto old = f.add_session("old", "10.0.0.2", 0s, 22'500s);
  SessionRecord wrong_id = a;
  wrong_id.id = "b";
  SessionRecord wrong_address = a;
  wrong_address.client_address = address("10.0.0.3");
  SessionRecord gone = a;
  gone.token = "unknown";
  for (const auto& s : std::vector<SessionRecord>{old, wrong_id, wrong_address, gone}) {
    EXPECT_EQ(f.open(s), std::unexpected(CursorRefusal::invalid));
  }
  EXPECT_TRUE(held(f.state.cursors)->empty());
  EXPECT_EQ(f.session_count(), 2u);  // refusing is no removal
}

TEST(CursorStore, SixtyFourOpenCursorsFillTheService) {
  CursorFixture f;
  for (int i = 0; i < 16; ++i) {
    const auto s = f.add_session(numbered("s", i), numbered("10.0.1.", i).c_str());
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(f.open(s));
  }
  const auto late = f.add_session("late", "10.0.2.1");
  EXPECT_EQ(f.open(late), std::unexpected(CursorRefusal::capacity));
}

// 192 cursors, 150 of them finished (of other sessions): the oldest finished
// one makes room. Below 192 nothing is evicted.
TEST(CursorStore, EvictsTheOldestFinishedCursorAt192) {
  CursorFixture f;
  std::vector<TestCursor> kept;
  const auto fill = [&](std::size_t count, std::size_t finished) {
    for (std::size_t i = 0; i < count; ++i) {
      kept.push_back(make_cursor("other-" + std::to_string(i % 40), address("10.0.3.1"), f.now()));
      if (i < finished) finish(kept.back(), f.now() + std::chrono::milliseconds(i == 7 ? 0 : 500 + i));
      held(f.state.cursors)->emplace("fill-" + std::to_string(i), kept.back().cursor);
    }
  };
  fill(191, 150);
  const auto a = f.add_session("a", "10.0.0.2");
  ASSERT_TRUE(f.open(a));
  EXPECT_EQ(held(f.state.cursors)->size(), 192u);

  EXPECT_TRUE(f.open(a));
  EXPECT_EQ(held(f.state.cursors)->size(), 192u);
  EXPECT_FALSE(held(f.state.cursors)->contains("fill-7"));
}

TEST(CursorStore, FindChecksOwnerFolderAndSearchAndDropsIdleCursors) {
  CursorFixture f;
  const auto a = f.add_session("a", "10.0.0.2");
  auto cursor = make_cursor("a", a.client_address, f.now(), "Fotos", "urlaub");
  held(f.state.cursors)->emplace("c", cursor.cursor);

  EXPECT_EQ(f.find("c", "b", "Fotos", "urlaub"), std::unexpected(CursorNotFound{}));
  EXPECT_EQ(f.find("c", "a", "fotos", "urlaub"), std::unexpected(CursorNotFound{}));
  EXPECT_EQ(f.find("c", "a", "Fotos", ""), std::unexpected(CursorNotFound{}));
  EXPECT_EQ(f.find("x", "a", "Fotos", "urlaub"), std::unexpected(CursorNotFound{}));
  f.test.clock->advance(119'999ms);
  EXPECT_EQ(f.find("c", "a", "Fotos", "urlaub"), cursor.cursor);

  f.test.clock->advance(1ms);
  EXPECT_EQ(f.find("c", "a", "Fotos", "urlaub"), std::unexpected(CursorNotFound{}));
  EXPECT_TRUE(held(f.state.cursors)->empty());
}

// A page read holds the cursor: find waits until the page is answered.
TEST(CursorStore, FindWaitsForARunningPageRead) {
  CursorFixture f;
  const auto a = f.add_session("a", "10.0.0.2");
  auto cursor = make_cursor("a", a.client_address, f.now());
  held(f.state.cursors)->emplace("c", cursor.cursor);
  auto busy = std::make_unique<BusyCursor>(cursor, f.now());
  f.test.clock->advance(100s);

  std::atomic<bool> found = false;
  std::jthread finder([&] { found = f.find("c", "a").has_value(); });
  run_async(testing::settle(f));
  EXPECT_FALSE(found.load());
  busy.reset();  // the page is answered
  finder.join();
  EXPECT_TRUE(found.load());
}

TEST(CursorStore, RemoveSessionCursorsDropsBusyOnesToo) {
  CursorFixture f;
  const auto a = f.add_session("a", "10.0.0.2");
  const auto b = f.add_session("b", "10.0.0.3");
  auto busy_cursor = make_cursor("a", a.client_address, f.now());
  auto other = make_cursor("b", b.client_address, f.now());
  held(f.state.cursors)->emplace("a1", busy_cursor.cursor);
  held(f.state.cursors)->emplace("b1", other.cursor);
  BusyCursor busy(busy_cursor, f.now());

  run_async([&]() -> asio::awaitable<void> {
    auto removing = remove_session_cursors(f.state, std::string("a"));
    co_await std::move(removing);
  }());
  EXPECT_EQ(held(f.state.cursors)->size(), 1u);
  EXPECT_TRUE(held(f.state.cursors)->contains("b1"));
  run_async([&]() -> asio::awaitable<void> {
    auto removing = remove_session_cursors(f.state, std::nullopt);
    co_await std::move(removing);
  }());
  EXPECT_TRUE(held(f.state.cursors)->empty());
}

}  // namespace
}  // namespace mirn::service
