#include "domain/shares/final_name_commit.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "domain/shares/share_messages.h"
#include "platform/fs_temp_folder.h"

namespace mirn::shares {
namespace {

using testing::exists_no_follow;
using testing::read_whole_file;
using testing::TempFolder;

std::unexpected<std::string> refused(std::string_view message) { return std::unexpected(std::string(message)); }

class FinalNameCommit : public ::testing::Test {
 protected:
  FinalNameCommit() {
    inbox_ = folder_.make_folder("inbox");
    folder_.make_folder("inbox/.mirn");
    auto made = anchor_share_folder(inbox_);
    EXPECT_TRUE(made);
    if (made) anchor_ = std::move(*made);
  }

  std::unique_ptr<platform::OpenFile> partial(std::string_view content) {
    auto file = create_partial_file(inbox_ + "/.mirn/upload-1.part");
    EXPECT_TRUE(file);
    if (!file) return nullptr;
    EXPECT_TRUE((*file)->write_all_at(0, std::as_bytes(std::span(content))));
    return std::move(*file);
  }

  std::size_t inbox_file_count() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inbox_)) count += entry.is_regular_file();
    return count;
  }

  TempFolder folder_;
  std::string inbox_;
  ShareAnchor anchor_;
};

TEST_F(FinalNameCommit, MovesThePartialFileUnderAFreshName) {
  auto file = partial("picture");
  auto final_path = commit_final_name(*file, inbox_, anchor_, "photo.jpg");
  ASSERT_TRUE(final_path) << final_path.error();
  EXPECT_EQ(std::filesystem::path(*final_path).parent_path(), inbox_);
  EXPECT_EQ(read_whole_file(*final_path), "picture");
  EXPECT_EQ(file->path(), *final_path);
  EXPECT_FALSE(exists_no_follow(inbox_ + "/.mirn/upload-1.part"));

  EXPECT_EQ(create_partial_file(*final_path).error(), std::errc::file_exists);
}

TEST_F(FinalNameCommit, RetriesOnCollisionsAndGivesUpAfterAHundred) {
  folder_.write_file("inbox/photo (000000000000).jpg", "older");
  auto file = partial("new");
  auto always_taken = [] { return std::string("000000000000"); };
  EXPECT_EQ(commit_final_name(*file, inbox_, anchor_, "photo.jpg", always_taken),
            refused(messages::no_free_final_name));
  EXPECT_EQ(read_whole_file(inbox_ + "/.mirn/upload-1.part"), "new");
  EXPECT_EQ(read_whole_file(inbox_ + "/photo (000000000000).jpg"), "older");

  int calls = 0;
  auto second_is_free = [&] { return std::string(++calls == 1 ? "000000000000" : "111111111111"); };
  EXPECT_EQ(commit_final_name(*file, inbox_, anchor_, "photo.jpg", second_is_free),
            inbox_ + "/photo (111111111111).jpg");
}

TEST_F(FinalNameCommit, RefusesWhenTheInboxWasReplaced) {
  auto file = partial("x");
  ASSERT_EQ(std::rename(inbox_.c_str(), folder_.at("moved-inbox").c_str()), 0);
  folder_.make_folder("inbox");
  EXPECT_EQ(commit_final_name(*file, inbox_, anchor_, "photo.jpg"), refused(messages::inbox_replaced));
  EXPECT_EQ(inbox_file_count(), 0u);
}

TEST_F(FinalNameCommit, DotNamesLandAfterSanitizingAndAreRemovedOtherwise) {
  auto safe = sanitize_upload_name(inbox_, ".env");
  ASSERT_TRUE(safe);
  auto file = partial("SECRET=1");
  auto landed = commit_final_name(*file, inbox_, anchor_, *safe);
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_EQ(read_whole_file(*landed), "SECRET=1");

  // A hidden final name still fails the check after the move, and the file
  // does not stay behind under it.
  auto raw = create_partial_file(inbox_ + "/.mirn/upload-2.part");
  ASSERT_TRUE(raw);
  EXPECT_EQ(commit_final_name(**raw, inbox_, anchor_, ".env"), refused(messages::hidden_entry));
  EXPECT_EQ(inbox_file_count(), 1u);
  EXPECT_FALSE(exists_no_follow(inbox_ + "/.mirn/upload-2.part"));
}

TEST_F(FinalNameCommit, LongUmlautNameStillRenames) {
  std::string client;
  for (int i = 0; i < 200; ++i) client += "\xC3\xA4";
  auto safe = sanitize_upload_name(inbox_, client);
  ASSERT_TRUE(safe);
  auto file = partial("data");
  auto landed = commit_final_name(*file, anchor_, *safe);
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_LE(std::filesystem::path(*landed).filename().string().size(), 255u);
  EXPECT_EQ(read_whole_file(*landed), "data");
}

TEST_F(FinalNameCommit, DeleteOpenFileRemovesItWhereverItLies) {
  auto file = partial("gone");
  ASSERT_TRUE(delete_open_file(*file));
  EXPECT_FALSE(exists_no_follow(inbox_ + "/.mirn/upload-1.part"));
  std::byte buffer[4];
  EXPECT_EQ(file->read_at(0, buffer), 4u);  // the data lives until the last descriptor closes
}

}  // namespace
}  // namespace mirn::shares
