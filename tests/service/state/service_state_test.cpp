#include "service/state/service_state.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "platform/fs/temp_folder.h"
#include "service/state/inbox_usage_testing.h"
#include "test_service.h"

namespace mirn::service {

using async::testing::held;
namespace {

using mirn::testing::read_whole_file;
using mirn::testing::TempFolder;
using service::testing::inbox_usage_snapshot;
using service::testing::make_test_service;
using service::testing::run_async;
using service::testing::start_request;
using namespace std::chrono_literals;

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(CreateServiceState, FirstStartWithUploadsCreatesTheWorkFolderAndMarker) {
  TempFolder temp;
  const std::string inbox = temp.make_folder("inbox");
  temp.write_file("inbox/old.txt", "12345");

  auto created = create_service_state(start_request(std::nullopt, inbox));
  ASSERT_TRUE(created) << created.error();
  const auto& state = **created;
  const std::string marker = inbox + "/.mirn/.owner-v1";
  EXPECT_EQ(read_whole_file(marker), std::string("MIRN_UPLOAD_PARTIALS_V1\n"));
  EXPECT_EQ(read_whole_file(marker).size(), 24u);
  EXPECT_EQ(state.work_folder, inbox + "/.mirn");
  EXPECT_TRUE(state.inbox_anchor && state.work_folder_anchor);
  EXPECT_FALSE(state.download_anchor || state.download_root);
  EXPECT_EQ(inbox_usage_snapshot(**created), (InboxUsage{5, 1, 0, 0})) << "the work folder is not counted";
}

TEST(CreateServiceState, ASecondStartLeavesTheMarkerUntouched) {
  TempFolder temp;
  const std::string inbox = temp.make_folder("inbox");
  ASSERT_TRUE(create_service_state(start_request(std::nullopt, inbox)));
  const std::string marker = inbox + "/.mirn/.owner-v1";
  const auto before = stat_of(marker);

  auto second = create_service_state(start_request(std::nullopt, inbox));
  ASSERT_TRUE(second) << second.error();
  const auto after = stat_of(marker);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(read_whole_file(marker), "MIRN_UPLOAD_PARTIALS_V1\n");
}

TEST(CreateServiceState, WithUploadsOffNothingIsCreated) {
  TempFolder temp;
  const std::string downloads = temp.make_folder("downloads");
  auto created = create_service_state(start_request(downloads, std::nullopt));
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(std::filesystem::is_empty(downloads));
  const auto& state = **created;
  EXPECT_TRUE(state.download_anchor);
  EXPECT_FALSE(state.work_folder || state.inbox_anchor || state.work_folder_anchor || state.upload_inbox);
  EXPECT_EQ(inbox_usage_snapshot(**created), InboxUsage{});
}

TEST(CreateServiceState, AWorkFolderWithoutItsMarkerBlocksTheStart) {
  TempFolder temp;
  const std::string inbox = temp.make_folder("inbox");
  temp.make_folder("inbox/.mirn");
  auto created = create_service_state(start_request(std::nullopt, inbox));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().step, ServiceStateFailure::work_folder);
  EXPECT_FALSE(service_state_error_text(created.error()).empty());
  EXPECT_FALSE(mirn::testing::exists_no_follow(inbox + "/.mirn/.owner-v1")) << "an existing folder is not repaired";
}

TEST(CreateServiceState, AWorkFolderThatCannotBeMadeNamesTheCause) {
  TempFolder temp;
  // The inbox itself is gone, so the work folder cannot be created in it.
  auto created = create_service_state(start_request(std::nullopt, temp.at("gone")));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().step, ServiceStateFailure::work_folder);
  const std::string_view text = service_state_error_text(created.error());
  EXPECT_TRUE(text.starts_with("Temporärer Uploadordner konnte nicht erstellt werden: ")) << text;
  EXPECT_GT(text.size(), std::string_view("Temporärer Uploadordner konnte nicht erstellt werden: ").size());
}

TEST(CreateServiceState, AMissingDownloadShareFailsWithTheAnchorText) {
  TempFolder temp;
  auto created = create_service_state(start_request(temp.at("gone"), std::nullopt));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().step, ServiceStateFailure::share_anchor);
  EXPECT_FALSE(service_state_error_text(created.error()).empty());
}

TEST(CreateServiceState, DrawsALowerCaseUuidV4AndAnEightDigitCode) {
  TempFolder temp;
  auto created = create_service_state(start_request(std::nullopt, std::nullopt));
  ASSERT_TRUE(created);
  const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match((*created)->service_id, uuid_v4)) << (*created)->service_id;
  EXPECT_TRUE(std::regex_match(*held((*created)->access_code), std::regex("^[0-9]{8}$")));
}

SessionRecord session(std::string id, MonotonicTime at) {
  SessionRecord record;
  record.id = std::move(id);
  record.token = "token-" + record.id;
  record.client_name = "Safari auf iPhone";
  record.created_at = "2026-01-02T03:04:05+00:00";
  record.last_activity_at = record.created_at;
  record.created_instant = at;
  record.last_activity_instant = at;
  record.client_address = boost::asio::ip::make_address("127.0.0.2");
  return record;
}

TEST(ServiceStatusSnapshot, ListsLiveSessionsOnlyAndTheWholeJournal) {
  settings::EffectiveSettings settings;
  settings.port = 8080;
  auto test = make_test_service(settings);
  auto& service = *test.state;
  const auto start = test.clock->monotonic_now();
  held(service.sessions)->emplace("token-idle", session("idle", start));
  test.clock->advance(22'500s);
  held(service.sessions)->emplace("token-live", session("live", test.clock->monotonic_now()));
  for (auto [id, state] :
       {std::pair{"active", TransferState::active}, std::pair{"complete", TransferState::complete}}) {
    TransferRecord record;
    record.id = id;
    record.state = state;
    held(service.journal)->push_back(record);
  }

  const auto status = run_async(service_status_snapshot(service));
  ASSERT_EQ(status.sessions.size(), 1u);
  EXPECT_EQ(status.sessions[0].id, "live");
  EXPECT_EQ(status.sessions[0].address, "127.0.0.2");
  EXPECT_EQ(held(service.sessions)->size(), 2u) << "the expired one stays in the store";
  EXPECT_EQ(status.transfers.size(), 2u);
  EXPECT_EQ(status.active_transfers, 1u);
  EXPECT_EQ(status.url, "http://127.0.0.1:8080/");
  EXPECT_EQ(status.access_code, "01234567");
  EXPECT_EQ(status.service_id, service.service_id);
  EXPECT_EQ(status.started_at, service.started_at);
  EXPECT_EQ(status.state, ServiceRunState::running);
  EXPECT_FALSE(status.error);
}

TEST(ServiceUrl, NoPaddingAnywhere) {
  auto adapter = mirn::testing::loopback_adapter(0x0A000501);
  EXPECT_EQ(service_url(adapter, 80), "http://10.0.5.1:80/");
}

}  // namespace
}  // namespace mirn::service
