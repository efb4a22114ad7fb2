#include "domain/shares/share_anchor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "domain/shares/share_texts.h"
#include "platform/fs/listing.h"
#include "platform/fs/temp_folder.h"

namespace mirn::shares {
namespace {

using testing::TempFolder;

std::unexpected<std::string> refused(std::string_view message) { return std::unexpected(std::string(message)); }

class ShareAnchorTest : public ::testing::Test {
 protected:
  ShareAnchorTest() {
    folder_.make_folder("share/sub");
    folder_.write_file("share/sub/a.txt", "hello");
    auto made = anchor_share_folder(folder_.at("share"));
    EXPECT_TRUE(made);
    if (made) anchor_ = std::move(*made);
  }

  TempFolder folder_;
  ShareAnchor anchor_;
};

TEST_F(ShareAnchorTest, AnchorsTheCanonicalFolderAndNoticesAReplacement) {
  folder_.make_link("via-link", folder_.at("share"));
  auto via_link = anchor_share_folder(folder_.at("via-link"));
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->path, folder_.at("share"));
  EXPECT_EQ(anchor_share_folder(folder_.at("missing")), refused(texts::kAnchorNotCanonical));

  EXPECT_TRUE(share_identity_unchanged(anchor_));
  ASSERT_EQ(std::rename(folder_.at("share").c_str(), folder_.at("old-share").c_str()), 0);
  EXPECT_FALSE(share_identity_unchanged(anchor_));
  folder_.make_folder("share/sub");
  folder_.write_file("share/sub/a.txt", "imposter");
  EXPECT_FALSE(share_identity_unchanged(anchor_));
  EXPECT_EQ(open_share_entry(anchor_, folder_.at("share/sub/a.txt")), refused(texts::kShareReplaced));
}

TEST_F(ShareAnchorTest, ALinkToTheMovedFolderIsAReplacementToo) {
  ASSERT_EQ(std::rename(folder_.at("share").c_str(), folder_.at("old-share").c_str()), 0);
  folder_.make_link("share", folder_.at("old-share"));
  EXPECT_FALSE(share_identity_unchanged(anchor_));
  EXPECT_EQ(open_share_entry(anchor_, folder_.at("share/sub/a.txt")), refused(texts::kShareReplaced));
}

TEST_F(ShareAnchorTest, OpensFilesAndFoldersAsThemselves) {
  auto file = open_share_entry(anchor_, folder_.at("share/sub/a.txt"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->final_path, folder_.at("share/sub/a.txt"));
  EXPECT_EQ(file->info.size, 5u);
  char buffer[8] = {};
  EXPECT_EQ(::pread(file->handle.get(), buffer, sizeof buffer, 0), 5);

  auto sub = open_share_entry(anchor_, folder_.at("share/sub"));
  ASSERT_TRUE(sub) << sub.error();
  auto listing = platform::DirectoryListing::adopt(std::move(sub->handle));
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->next_name().value(), "a.txt");

  folder_.make_link("share/link.txt", folder_.at("share/sub/a.txt"));
  EXPECT_EQ(open_share_entry(anchor_, folder_.at("share/link.txt")), refused(texts::kLinkInShare));
  EXPECT_EQ(open_share_entry(anchor_, folder_.at("share/missing")), refused(texts::kEntryNotOpened));

  // A pipe without a writer is held, not opened for reading, so this returns.
  ASSERT_EQ(::mkfifo(folder_.at("share/pipe").c_str(), 0600), 0);
  auto pipe = open_share_entry(anchor_, folder_.at("share/pipe"));
  ASSERT_TRUE(pipe) << pipe.error();
  EXPECT_EQ(pipe->info.type, platform::EntryType::other);
}

TEST_F(ShareAnchorTest, OpenedFileMustStillLieInsideTheShare) {
  auto file = open_share_entry(anchor_, folder_.at("share/sub/a.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(verify_opened_in_share(anchor_, file->handle.get()), folder_.at("share/sub/a.txt"));

  ASSERT_EQ(std::rename(folder_.at("share/sub/a.txt").c_str(), folder_.at("share/sub/.a.txt").c_str()), 0);
  EXPECT_EQ(verify_opened_in_share(anchor_, file->handle.get()), refused(texts::kHiddenEntry));

  ASSERT_EQ(std::rename(folder_.at("share/sub/.a.txt").c_str(), folder_.at("moved-out.txt").c_str()), 0);
  EXPECT_EQ(verify_opened_in_share(anchor_, file->handle.get()), refused(texts::kOpenedOutsideShare));

  ASSERT_EQ(::unlink(folder_.at("moved-out.txt").c_str()), 0);
  EXPECT_EQ(verify_opened_in_share(anchor_, file->handle.get()), refused(texts::kFinalPathUnchecked));
}

}  // namespace
}  // namespace mirn::shares
