#include "service/state/sessions/download_leases.h"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "session_fixture.h"

namespace mirn::service {

using async::testing::held;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::address;
using testing::run_async;
using testing::SessionFixture;

TEST(DownloadLeases, ThreePerSessionFourPerAddressSessionFirst) {
  DownloadMap leases;
  const auto add = [&](std::string id, std::string session, const char* client) {
    auto [sender, receiver] = async::make_watch(false);
    leases.emplace(std::move(id), DownloadLease{std::move(session), std::move(sender), address(client)});
  };
  add("1", "s1", "10.0.0.2");
  add("2", "s1", "10.0.0.2");
  EXPECT_TRUE(check_download_limits(leases, "s1", address("10.0.0.2")));
  add("3", "s1", "10.0.0.2");
  EXPECT_EQ(check_download_limits(leases, "s1", address("10.0.0.2")), std::unexpected(DownloadLimitScope::session));
  EXPECT_TRUE(check_download_limits(leases, "s2", address("10.0.0.2")));
  add("4", "s2", "10.0.0.2");
  EXPECT_EQ(check_download_limits(leases, "s1", address("10.0.0.2")), std::unexpected(DownloadLimitScope::session));
  EXPECT_EQ(check_download_limits(leases, "s3", address("10.0.0.2")), std::unexpected(DownloadLimitScope::address));
  EXPECT_TRUE(check_download_limits(leases, "s3", address("::ffff:10.0.0.2")));
}

// Revoking a session only asks its downloads to stop; each lease stays
// until its body ends it, and the journal gets the body's own end.
TEST(DownloadLeases, CancelSignalsTheSessionsDownloadsAndTheBodyEndsThem) {
  SessionFixture f;
  run_async([&]() -> asio::awaitable<void> {
    auto adding_mine = f.add_download("mine", "s1", "10.0.0.2");
    auto mine = co_await std::move(adding_mine);
    auto adding_other = f.add_download("other", "s2", "10.0.0.3");
    auto other = co_await std::move(adding_other);

    auto cancelling = cancel_session_downloads(f.state, std::string("s1"));
    co_await std::move(cancelling);
    EXPECT_TRUE(mine.borrow_and_update());
    EXPECT_FALSE(other.borrow());
    EXPECT_EQ(held(f.state.downloads)->size(), 2u);

    auto finishing = finish_download(f.state, "mine", 400, TransferState::cancelled);
    co_await std::move(finishing);
    auto closed = co_await mine.changed();  // the lease's side is gone
    EXPECT_FALSE(closed);
    EXPECT_FALSE(held(f.state.downloads)->contains("mine"));
    auto record = co_await f.transfer("mine");
    EXPECT_EQ(record->state, TransferState::cancelled);
    EXPECT_EQ(record->transferred_bytes, 400u);
  }());
}

TEST(DownloadLeases, FinishingAnUnknownLeaseStillRecordsTheEnd) {
  SessionFixture f;
  run_async([&]() -> asio::awaitable<void> {
    auto starting = start_transfer(f.state, "gone", "s1", TransferDirection::download, "a.txt", 10);
    co_await std::move(starting);
    auto finishing = finish_download(f.state, "gone", 10, TransferState::complete);
    co_await std::move(finishing);
    auto record = co_await f.transfer("gone");
    EXPECT_EQ(record->state, TransferState::complete);
  }());
}

// A body dropped before its end: the task ends the lease as "cancelled" on
// its own, with the service kept alive by the task.
TEST(DownloadLeases, CompletionTaskOfADroppedBodyCancelsTheLease) {
  SessionFixture f;
  run_async([&]() -> asio::awaitable<void> {
    auto adding = f.add_download("lease", "s1", "10.0.0.2");
    auto body_side = co_await std::move(adding);
    download_completion_task(co_await asio::this_coro::executor, f.test.state, "lease", 123);
  }());
  EXPECT_TRUE(held(f.state.downloads)->empty());
  const auto record = run_async(f.transfer("lease"));
  EXPECT_EQ(record->state, TransferState::cancelled);
  EXPECT_EQ(record->transferred_bytes, 123u);
}

}  // namespace
}  // namespace mirn::service
