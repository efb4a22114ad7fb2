#include "service/state/sessions/release_all_transfers.h"

#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "cursor_fixture.h"
#include "service/state/inbox_usage_testing.h"
#include "service/state/sessions/download_leases.h"
#include "session_fixture.h"

namespace mirn::service {

using async::testing::held;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::address;
using testing::inbox_usage_snapshot;
using testing::run_async;
using testing::SessionFixture;

TEST(ReleaseAllTransfers, EndsEveryDownloadUploadAndCursorOfTheService) {
  SessionFixture f;
  std::vector<std::string> partials;
  std::optional<async::WatchReceiver<bool>> first_body, second_body;
  run_async([&]() -> asio::awaitable<void> {
    auto adding_first = f.add_download("d1", "s1", "10.0.0.2");
    first_body = co_await std::move(adding_first);
    auto adding_second = f.add_download("d2", "s2", "10.0.0.3");
    second_body = co_await std::move(adding_second);
    for (const std::string id : {"u1", "u2", "u3"}) {
      auto adding = f.add_upload(id, id == "u3" ? "s2" : "s1", 3);
      auto record = co_await std::move(adding);
      partials.push_back(held(*record)->partial_path);
    }
  }());
  auto cursor = testing::make_cursor("s1", address("10.0.0.2"), f.now());
  held(f.state.cursors)->emplace("c", cursor.cursor);

  run_async([&]() -> asio::awaitable<void> {
    auto releasing = release_all_transfers(f.state, f.blocking_pool());
    co_await std::move(releasing);
  }());

  EXPECT_TRUE(first_body->borrow());
  EXPECT_TRUE(second_body->borrow());
  EXPECT_TRUE(held(f.state.downloads)->empty());
  EXPECT_TRUE(held(f.state.uploads)->empty());
  EXPECT_TRUE(held(f.state.cursors)->empty());
  for (const auto& path : partials) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(inbox_usage_snapshot(f.state), InboxUsage{});
  EXPECT_EQ(run_async(count_active_transfers(f.state)), 0u);
  const auto download = run_async(f.transfer("d1"));
  EXPECT_EQ(download->state, TransferState::cancelled);
  EXPECT_EQ(download->transferred_bytes, 0u);
  EXPECT_EQ(run_async(f.transfer("transfer-u2"))->transferred_bytes, 3u);

  // A body that ends afterwards still records its own count and state.
  run_async([&]() -> asio::awaitable<void> {
    auto finishing = finish_download(f.state, "d1", 640, TransferState::failed);
    co_await std::move(finishing);
  }());
  const auto late = run_async(f.transfer("d1"));
  EXPECT_EQ(late->state, TransferState::failed);
  EXPECT_EQ(late->transferred_bytes, 640u);
}

// Even with the upload-work limit already closed by the stop, the stop's
// release still deletes the partial files.
TEST(ReleaseAllTransfers, DeletesPartialFilesWhenTheWorkLimitIsClosed) {
  SessionFixture f;
  std::string partial;
  run_async([&]() -> asio::awaitable<void> {
    auto adding = f.add_upload("u1", "s1");
    auto record = co_await std::move(adding);
    partial = held(*record)->partial_path;
  }());
  f.state.limits.upload_io_permits->close();
  run_async([&]() -> asio::awaitable<void> {
    auto releasing = release_all_transfers(f.state, f.blocking_pool());
    co_await std::move(releasing);
  }());
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(run_async(f.transfer("transfer-u1"))->state, TransferState::cancelled);
}

}  // namespace
}  // namespace mirn::service
