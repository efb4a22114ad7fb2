// The listing procedure against a real ServiceState with its session and
// cursor stores, on real folders; only the session check is played.
#include "service/api/directory/list_downloads.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "service/api/common/error_catalogue.h"
#include "service/state/limits.h"
#include "support/manual_clock.h"
#include "support/numbered_text.h"

namespace mirn::api {

using async::testing::held;
namespace {

using mirn::testing::ManualClock;
using mirn::testing::numbered;
namespace asio = boost::asio;
namespace fs = std::filesystem;

class ListDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/mirn-list-downloads-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    share_ = folder_template;
  }
  void TearDown() override {
    pool_.join();
    fs::remove_all(share_);
  }

  void start(bool with_share = true) {
    auto anchor = shares::anchor_share_folder(share_.string());
    ASSERT_TRUE(anchor.has_value());
    service::ServiceStateInputs inputs;
    inputs.clock = clock_;
    inputs.service_id = "service-1";
    if (with_share) {
      inputs.download_root = anchor->path;
      inputs.download_anchor = std::move(*anchor);
    }
    state_ = std::make_shared<service::ServiceState>(std::move(inputs));
    session_.id = "session-1";
    session_.token = "token-1";
    session_.client_address = asio::ip::make_address("192.168.1.20");
    session_.created_instant = session_.last_activity_instant = clock_->monotonic_now();
    held(state_->sessions)->emplace(session_.token, session_);

    routes_.service = state_;
    routes_.blocking_pool = pool_.get_executor();
    routes_.require_session = [this](const boost::beast::http::fields&, asio::ip::address)
        -> asio::awaitable<std::expected<service::SessionRecord, ApiError>> { co_return session_; };
    routes_.session_still_valid = [](const service::SessionRecord&) -> asio::awaitable<std::expected<void, ApiError>> {
      co_return std::expected<void, ApiError>{};
    };
  }

  static asio::awaitable<std::optional<std::expected<DirectoryPage, ApiError>>> boxed(
      asio::awaitable<std::expected<DirectoryPage, ApiError>> task) {
    co_return co_await std::move(task);
  }

  [[nodiscard]] std::expected<DirectoryPage, ApiError> list(ListingQuery query) {
    auto future = asio::co_spawn(io_, boxed(list_directory(routes_, session_.client_address, {}, std::move(query))),
                                 asio::use_future);
    io_.restart();
    io_.run();
    return std::move(*future.get());
  }

  static std::vector<std::string> names(const DirectoryPage& page) {
    std::vector<std::string> out;
    for (const auto& entry : page.entries) out.push_back(entry.name);
    return out;
  }

  void write(const std::string& name, std::string_view contents = {}) { std::ofstream(share_ / name) << contents; }

  fs::path share_;
  asio::io_context io_;
  asio::thread_pool pool_{2};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<service::ServiceState> state_;
  service::SessionRecord session_;
  ListingRoutes routes_;
};

TEST_F(ListDownloadsTest, ShareRootOnOnePage) {
  write("a.txt", "hello");
  fs::create_directory(share_ / "Fotos");
  for (const char* hidden : {".git", ".mirn"}) fs::create_directory(share_ / hidden);
  write(".x");
  start();
  const auto page = list({});
  ASSERT_TRUE(page.has_value()) << page.error().code;
  EXPECT_EQ(names(*page), (std::vector<std::string>{"Fotos", "a.txt"}));
  EXPECT_EQ(page->entries[0].kind, shares::EntryKind::directory);
  EXPECT_EQ(page->entries[0].size, 0u);
  EXPECT_EQ(page->entries[1].size, 5u);
  EXPECT_FALSE(page->next_cursor.has_value());
  EXPECT_FALSE(page->next_page.has_value());
  EXPECT_EQ(page->path, "");
  EXPECT_EQ(page->query, "");

  const auto git = list({.path = "", .cursor = {}, .page = {}, .q = "git"});
  ASSERT_TRUE(git.has_value());
  EXPECT_TRUE(git->entries.empty());
}

TEST_F(ListDownloadsTest, PagesOfALargeFolderAndAPagePassedBy) {
  for (int i = 0; i < 500; ++i) write(numbered("f", i));
  start();
  auto page0 = list({});
  ASSERT_TRUE(page0.has_value());
  EXPECT_EQ(page0->entries.size(), 200u);
  ASSERT_TRUE(page0->next_cursor.has_value());
  EXPECT_EQ(page0->next_cursor->size(), 32u);
  EXPECT_EQ(page0->next_page, 1u);
  const std::string cursor = *page0->next_cursor;

  auto page1 = list({.path = "", .cursor = cursor, .page = 1, .q = {}});
  ASSERT_TRUE(page1.has_value());
  EXPECT_EQ(page1->entries.size(), 200u);
  auto repeat = list({.path = "", .cursor = cursor, .page = 1, .q = {}});
  ASSERT_TRUE(repeat.has_value());
  EXPECT_EQ(repeat->entries, page1->entries);
  auto page2 = list({.path = "", .cursor = cursor, .page = 2, .q = {}});
  ASSERT_TRUE(page2.has_value());
  EXPECT_EQ(page2->entries.size(), 100u);
  EXPECT_FALSE(page2->next_cursor.has_value());
  EXPECT_FALSE(page2->next_page.has_value());

  EXPECT_EQ(list({.path = "", .cursor = cursor, .page = 1, .q = {}}).error(), ApiError(errors::cursor_page_mismatch));
  EXPECT_EQ(list({.path = "other", .cursor = cursor, .page = 2, .q = {}}).error(), ApiError(errors::cursor_invalid));
  EXPECT_EQ(list({.path = "", .cursor = cursor, .page = {}, .q = {}}).error(), ApiError(errors::cursor_page_required));
  EXPECT_EQ(list({.path = "", .cursor = {}, .page = 1, .q = {}}).error(), ApiError(errors::cursor_page_not_zero));
}

TEST_F(ListDownloadsTest, OrderAndSearch) {
  for (const char* name : {"file10", "file2", "File2", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}) write(name);
  fs::create_directory(share_ / "Ordner");
  start();
  const auto page = list({});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(names(*page),
            (std::vector<std::string>{"Ordner", "File2", "file2", "file10", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}));

  const auto greek = list({.path = "", .cursor = {}, .page = {}, .q = "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"});
  ASSERT_TRUE(greek.has_value());
  EXPECT_EQ(names(*greek), (std::vector<std::string>{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}));
  const auto upper = list({.path = "", .cursor = {}, .page = {}, .q = "FILE"});
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->query, "file");
  EXPECT_EQ(upper->entries.size(), 3u);
}

TEST_F(ListDownloadsTest, RefusedFoldersDisabledShareAndBusySession) {
  fs::create_symlink("/etc", share_ / "etc-link");
  fs::create_directory(share_ / ".git");
  write("a.txt");
  start();
  for (const std::string path : {"..", "etc-link", ".git", "a.txt", "missing"}) {
    EXPECT_EQ(list({.path = path, .cursor = {}, .page = {}, .q = {}}).error(), ApiError(errors::folder_unavailable))
        << path;
  }

  // A page of this session being prepared holds its one listing permit.
  auto held = asio::co_spawn(io_, service::acquire_cursor_permits(*state_, session_.client_address, session_.id),
                             asio::use_future);
  io_.restart();
  io_.run();
  auto permits = held.get();
  ASSERT_TRUE(permits.has_value());
  EXPECT_EQ(list({}).error(), ApiError(errors::directory_limit));
  permits.reset();
  EXPECT_TRUE(list({}).has_value());
}

TEST_F(ListDownloadsTest, DisabledShare) {
  start(false);
  EXPECT_EQ(list({}).error(), ApiError(errors::download_disabled));
}

TEST_F(ListDownloadsTest, FifthOpenCursorOfASessionIsRefused) {
  for (int i = 0; i < 300; ++i) write(numbered("f", i));
  start();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(list({}).has_value());
  EXPECT_EQ(list({}).error(), ApiError(errors::directory_cursor_limit_session));
}

}  // namespace
}  // namespace mirn::api
