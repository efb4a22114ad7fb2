// Uploads into an inbox on the drives users plug in (NTFS, exFAT, FAT32
// through their FUSE drivers), through the real service over loopback:
// their drivers refuse a rename that must not replace, and exFAT and FAT
// refuse links too.

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/api/upload/live_upload_service.h"
#include "support/drive_test.h"

namespace mirn::testing {
namespace {

constexpr std::uint64_t chunk_size = 8'388'608;

std::string content_of(std::uint64_t length, unsigned seed) {
  std::string content(length, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * seed + i / 4093) & 0xFF);
  return content;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class UploadIntoDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    live_ = std::make_unique<LiveUploadService>(LiveServiceSetup{.max_upload_bytes = std::nullopt,
                                                                 .download_share = false,
                                                                 .router = {},
                                                                 .wrap_guard = {},
                                                                 .inbox = drive_root()});
  }

  void TearDown() override {
    live_.reset();
    unmount_drive();
  }

  std::unique_ptr<LiveUploadService> live_;
};

struct Upload {
  std::string name;
  std::string stem;
  std::string content;
  std::string id;
};

TEST_P(UploadIntoDrive, UploadsOfOneAndOfSeveralChunksLandByteIdenticalUnderNamesThatDifferOnlyInCase) {
  const auto phone = live_->log_in();
  std::vector<Upload> uploads{{"Photo.jpg", "Photo", content_of(100'000, 131), {}},
                              {"photo.jpg", "photo", content_of(2 * chunk_size + 12'345, 7), {}}};
  for (auto& upload : uploads) {
    upload.id = live_->create_id(phone, upload.name, upload.content.size());
    for (std::uint64_t offset = 0; offset < upload.content.size(); offset += chunk_size) {
      auto written =
          live_->chunk(phone, upload.id, offset, std::string_view(upload.content).substr(offset, chunk_size));
      ASSERT_EQ(written.result_int(), 200) << upload.name << " at " << offset << ": " << written.body();
    }
  }

  std::set<std::string> final_names{".mirn"};
  for (const auto& upload : uploads) {
    auto completed = live_->complete(phone, upload.id);
    ASSERT_EQ(completed.result_int(), 200) << upload.name << ": " << completed.body() << "\n" << drive_->driver_log();
    const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
    EXPECT_TRUE(std::regex_match(name, std::regex{upload.stem + R"re( \([0-9a-f]{12}\)\.jpg)re"})) << name;
    EXPECT_TRUE(read_whole_file(drive_root() + "/" + name) == upload.content) << name << " differs";
    EXPECT_FALSE(exists_no_follow(live_->partial_path(upload.id))) << upload.name;
    final_names.insert(name);
  }
  EXPECT_EQ(names_in(drive_root()), final_names);
}

INSTANTIATE_TEST_SUITE_P(Drives, UploadIntoDrive, every_drive_kind, drive_test_name);

}  // namespace
}  // namespace mirn::testing
