#include "service/state/sessions/upload_removal.h"

#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "service/state/inbox_usage_testing.h"
#include "service/state/sessions/completed_upload_store.h"
#include "session_fixture.h"
#include "support/manual_clock.h"

namespace mirn::service {

using async::testing::held;
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::address;
using testing::inbox_usage_snapshot;
using testing::run_async;
using testing::SessionFixture;

// Only the session's own uploads end; one that another path already removed
// (and released) is not released a second time.
TEST(UploadRemoval, EndsOnlyTheSessionsUploadsAndNeverReleasesTwice) {
  SessionFixture f;
  std::shared_ptr<UploadRecord> mine, already_removed, other;
  run_async([&]() -> asio::awaitable<void> {
    auto a = f.add_upload("mine", "s1", 4);
    mine = co_await std::move(a);
    auto b = f.add_upload("removed", "s1", 6);
    already_removed = co_await std::move(b);
    auto c = f.add_upload("other", "s2", 8);
    other = co_await std::move(c);
  }());
  held(*already_removed)->removed = true;  // cancelled a moment ago; its canceller releases it
  release_inbox_reservation(f.state, 6);

  run_async([&]() -> asio::awaitable<void> {
    auto removing = remove_session_uploads(f.state, std::string("s1"), f.blocking_pool());
    co_await std::move(removing);
  }());

  EXPECT_TRUE(held(*mine)->removed);
  EXPECT_TRUE(held(*mine)->cancel_flag->load());
  EXPECT_FALSE(held(*other)->removed);
  EXPECT_FALSE(std::filesystem::exists(held(*mine)->partial_path));
  EXPECT_TRUE(std::filesystem::exists(held(*other)->partial_path));
  EXPECT_EQ(held(f.state.uploads)->size(), 2u);  // "removed" is its canceller's to take out
  EXPECT_EQ(inbox_usage_snapshot(f.state), (InboxUsage{0, 0, 8, 1}));
  EXPECT_EQ(run_async(f.transfer("transfer-mine"))->state, TransferState::cancelled);
  EXPECT_EQ(run_async(f.transfer("transfer-removed"))->state, TransferState::active);
}

// While the service stops, a closed limit ends the discard without deleting.
TEST(UploadRemoval, DiscardGivesUpOnAClosedLimit) {
  SessionFixture f;
  auto file = platform::OpenFile::create_new((f.dir.path() / "x.part").string());
  ASSERT_TRUE(file);
  auto limit = async::Semaphore::create(1);
  limit->close();
  run_async([&]() -> asio::awaitable<void> {
    auto discarding = discard_partial_when_free(
        f.blocking_pool(),
        PartialDiscard{(f.dir.path() / "x.part").string(), async::Semaphore::create(1), std::move(*file), limit},
        WhenClosed::give_up);
    co_await std::move(discarding);
  }());
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "x.part"));
}

TEST(CompletedUploads, AnswerOnlyTheCompletingAddressForADay) {
  SessionFixture f;
  const auto entry =
      new_completed_upload(*f.test.clock, "u1", "bild (abc).jpg", "bild.jpg", "token", 10, 7, address("10.0.0.2"));
  held(f.state.completed_uploads)->emplace("u1", entry);
  const auto find = [&](const char* client) {
    return run_async(find_completed_upload(f.state, "u1", address(client)));
  };
  EXPECT_EQ(find("10.0.0.3"), std::nullopt);
  f.test.clock->advance(86'399'999ms);
  EXPECT_EQ(find("10.0.0.2"), entry);
  f.test.clock->advance(1ms);
  EXPECT_EQ(find("10.0.0.2"), std::nullopt);
  EXPECT_TRUE(held(f.state.completed_uploads)->empty());
}

TEST(CompletedUploads, RetentionAndTheOldestEntry) {
  ManualClock clock;
  CompletedUploadMap completed;
  const auto add = [&](std::string id) {
    completed.emplace(id, new_completed_upload(clock, id, "f", "f", "t", 1, 1, address("10.0.0.2")));
  };
  EXPECT_EQ(pick_oldest_completed_upload(completed), std::nullopt);
  add("aged");
  clock.advance(10s);
  add("older");
  clock.advance(10s);
  add("newer");
  EXPECT_EQ(pick_oldest_completed_upload(completed), "aged");
  clock.advance(86'380s);  // "aged" is 86,400 s old, "older" 86,390 s
  upload_retain_expired(completed, clock.monotonic_now());
  EXPECT_EQ(completed.size(), 2u);
  EXPECT_EQ(pick_oldest_completed_upload(completed), "older");
}

}  // namespace
}  // namespace mirn::service
