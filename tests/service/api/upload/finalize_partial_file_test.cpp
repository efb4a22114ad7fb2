#include "service/api/upload/finalize_partial_file.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"
#include "service/api/upload/upload_fixture.h"

namespace mirn::api {
namespace {

using testing::bytes_of;
using testing::exists_no_follow;
using testing::read_whole_file;

std::vector<std::string> inbox_names(const std::string& inbox) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

class FinalizeTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::expected<std::string, ApiError> finalize(
      std::string_view name, std::uint64_t total, const shares::SuffixDigits& digits = shares::random_suffix_digits) {
    return finalize_partial_file(*inbox.folders().work, *inbox.folders().inbox, name, *file, cancel, total, digits);
  }

  testing::InboxFixture inbox;
  std::unique_ptr<platform::OpenFile> file = inbox.new_partial();
  std::atomic<bool> cancel{false};
};

TEST_F(FinalizeTest, MovesTheFileIntoTheInboxUnderASuffixedName) {
  ASSERT_TRUE(file->write_all_at(0, bytes_of("hello")));
  auto final_path = finalize("a.txt", 5, [] { return std::string("0123456789ab"); });
  ASSERT_TRUE(final_path) << final_path.error().message;
  EXPECT_EQ(*final_path, inbox.inbox_path() + "/a (0123456789ab).txt");
  EXPECT_EQ(final_name_of(*final_path), "a (0123456789ab).txt");
  EXPECT_EQ(read_whole_file(*final_path), "hello");
  EXPECT_FALSE(exists_no_follow(inbox.partial_path()));
}

TEST_F(FinalizeTest, AnEmptyUploadBecomesAnEmptyFile) {
  auto final_path = finalize("leer.bin", 0);
  ASSERT_TRUE(final_path);
  EXPECT_EQ(std::filesystem::file_size(*final_path), 0u);
}

TEST_F(FinalizeTest, RefusalsLeaveThePartialFileInTheWorkFolder) {
  ASSERT_TRUE(file->write_all_at(0, bytes_of("hello")));

  EXPECT_EQ(finalize("a.txt", 6).error(), ApiError(errors::final_size_mismatch));

  // Every one of the 100 candidate names is taken.
  inbox.temp().write_file("inbox/a (000000000000).txt", "other");
  EXPECT_EQ(finalize("a.txt", 5, [] { return std::string("000000000000"); }).error(),
            ApiError(errors::finalize_failed));

  cancel = true;
  EXPECT_EQ(finalize("a.txt", 5).error(), ApiError(errors::upload_cancelled));

  EXPECT_EQ(read_whole_file(inbox.partial_path()), "hello");
  EXPECT_EQ(read_whole_file(inbox.inbox_path() + "/a (000000000000).txt"), "other");
}

TEST_F(FinalizeTest, AReplacedInboxTakesNoFile) {
  std::filesystem::rename(inbox.inbox_path(), inbox.temp().at("old-inbox"));
  std::filesystem::create_directory(inbox.inbox_path());
  EXPECT_EQ(finalize("a.txt", 0).error(), ApiError(errors::finalize_failed));
  EXPECT_TRUE(inbox_names(inbox.inbox_path()).empty());
}

TEST_F(FinalizeTest, ACancelDuringTheMoveRemovesTheMovedFileAgain) {
  ASSERT_TRUE(file->write_all_at(0, bytes_of("hello")));
  auto cancel_while_naming = [this] {
    cancel = true;
    return std::string("0123456789ab");
  };
  EXPECT_EQ(finalize("a.txt", 5, cancel_while_naming).error(), ApiError(errors::upload_cancelled));
  EXPECT_EQ(inbox_names(inbox.inbox_path()), std::vector<std::string>{".mirn"});
  EXPECT_FALSE(exists_no_follow(inbox.partial_path()));
}

TEST_F(FinalizeTest, ADiscardAfterTheMoveFollowsTheFileAndSparesAStranger) {
  auto final_path = finalize("a.txt", 0);
  ASSERT_TRUE(final_path);
  // Someone else's file now lies where the partial file used to be.
  inbox.temp().write_file("inbox/.mirn/u1.part", "stranger");

  EXPECT_TRUE(shares::delete_open_file(*file));
  EXPECT_FALSE(exists_no_follow(*final_path));
  EXPECT_EQ(read_whole_file(inbox.partial_path()), "stranger");
}

TEST(FinalName, FallsBackForPathsWithoutAUsableName) {
  EXPECT_EQ(final_name_of("/in/b (0123456789ab).txt"), "b (0123456789ab).txt");
  EXPECT_EQ(final_name_of("/in/"), "Datei");
  EXPECT_EQ(final_name_of("/in/\xFF.txt"), "Datei");
}

}  // namespace
}  // namespace mirn::api
