/*
 * Checks how a received file moves from the work folder to its final name in the inbox, and that a
 * refused move leaves its bytes in the work folder. The fixture builds an inbox with a work folder
 * inside and anchors both before a test starts. Tests then make a partial file through the work
 * anchor, disturb the folders or the choice of name, and commit. They judge the outcome both by
 * the returned result and by what lies on disk, since either alone could hide a lost or misplaced
 * file.
 */
#include "domain/shares/final_name_commit.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "commit_errors_print.h"
#include "platform/fs/temp_folder.h"
#include "support/inbox_swapper.h"

namespace mirn::shares {
namespace {

using testing::exists_no_follow;
using testing::InboxSwapper;
using testing::read_whole_file;
using testing::TempFolder;

// Gives the bare error side, so a test can compare a whole commit result with it: a commit that
// succeeded compares unequal instead of needing its own check.
std::unexpected<CommitError> refused(CommitFailure failure) { return std::unexpected(CommitError{failure}); }

class FinalNameCommit : public ::testing::Test {
 protected:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed anchor
  // is recorded with EXPECT and the member stays default-constructed.
  FinalNameCommit() {
    inbox_ = folder_.make_folder("inbox");
    folder_.make_folder("inbox/.mirn");
    auto made = anchor_share_folder(inbox_);
    EXPECT_TRUE(made);
    if (made) anchor_ = std::move(*made);
    auto work = anchor_share_folder(inbox_ + "/.mirn");
    EXPECT_TRUE(work);
    if (work) work_ = std::move(*work);
  }

  // The name is fixed and creation refuses a name already taken, so a test needing a second
  // partial file beside this one calls create_partial_file with another name. Returns null, with
  // the failure recorded, when the file cannot be made.
  std::unique_ptr<platform::OpenFile> partial(std::string_view content) {
    auto file = create_partial_file(work_, "upload-1.part");
    EXPECT_TRUE(file);
    if (!file) return nullptr;
    EXPECT_TRUE((*file)->write_all_at(0, std::as_bytes(std::span(content))));
    return std::move(*file);
  }

  // Looks at the top level through the inbox's path, not its anchor. The work folder is a
  // directory and adds nothing, so partial files are not counted.
  std::size_t inbox_file_count() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inbox_)) count += entry.is_regular_file();
    return count;
  }

  // Declared before the anchors and therefore destroyed after them.
  TempFolder folder_;
  std::string inbox_;
  ShareAnchor anchor_;
  ShareAnchor work_;
};

TEST_F(FinalNameCommit, MovesThePartialFileUnderAFreshName) {
  auto file = partial("picture");
  auto final_path = commit_final_name(*file, work_, anchor_, "photo.jpg");
  ASSERT_TRUE(final_path) << final_path.error();
  EXPECT_EQ(std::filesystem::path(*final_path).parent_path(), inbox_);
  EXPECT_EQ(read_whole_file(*final_path), "picture");
  EXPECT_EQ(file->path(), *final_path);
  EXPECT_FALSE(exists_no_follow(inbox_ + "/.mirn/upload-1.part"));

  // Creating the same name through the inbox anchor must collide, which shows that the file landed
  // in the anchored folder and that a taken name is not overwritten.
  EXPECT_EQ(create_partial_file(anchor_, std::filesystem::path(*final_path).filename().string()).error(),
            std::errc::file_exists);
}

// The work folder's place taken by a link to another inbox's work folder,
// or the inbox's place by a link to another inbox: the file is still made
// in the anchored folder, and only a single name is taken.
TEST_F(FinalNameCommit, APartialFileIsMadeInTheAnchoredWorkFolderWhateverItsPathNamesNow) {
  const std::string other_work = folder_.make_folder("other/.mirn");
  const std::string moved_work = folder_.at("inbox/.mirn.moved");
  ASSERT_EQ(std::rename((inbox_ + "/.mirn").c_str(), moved_work.c_str()), 0);
  folder_.make_link("inbox/.mirn", other_work);
  auto file = create_partial_file(work_, "upload-1.part");
  ASSERT_TRUE(file);
  EXPECT_TRUE(exists_no_follow(moved_work + "/upload-1.part"));
  EXPECT_FALSE(exists_no_follow(other_work + "/upload-1.part"));
  // The path is still the one the anchor was made with, even though that path now leads through
  // the link to the other folder.
  EXPECT_EQ((*file)->path(), inbox_ + "/.mirn/upload-1.part");

  // Removes the link itself, not the folder it leads to. It has to go first, because a folder
  // cannot be renamed onto a link.
  ASSERT_EQ(std::remove((inbox_ + "/.mirn").c_str()), 0);
  ASSERT_EQ(std::rename(moved_work.c_str(), (inbox_ + "/.mirn").c_str()), 0);
  const std::string moved_inbox = folder_.at("inbox.moved");
  ASSERT_EQ(std::rename(inbox_.c_str(), moved_inbox.c_str()), 0);
  folder_.make_link("inbox", folder_.at("other"));
  ASSERT_TRUE(create_partial_file(work_, "upload-2.part"));
  EXPECT_TRUE(exists_no_follow(moved_inbox + "/.mirn/upload-2.part"));
  EXPECT_FALSE(exists_no_follow(other_work + "/upload-2.part"));

  // Names that would leave the work folder or name no file in it are refused, and so is
  // upload-1.part, which still exists from the first half.
  for (const char* name : {"../upload-3.part", "sub/upload-3.part", "..", "", "upload-1.part"}) {
    EXPECT_FALSE(create_partial_file(work_, name)) << name;
  }
  // This is where "../upload-3.part" would have landed, one level above the anchored work folder.
  EXPECT_FALSE(exists_no_follow(moved_inbox + "/upload-3.part"));
}

TEST_F(FinalNameCommit, RetriesOnCollisionsAndGivesUpAfterAHundred) {
  // Occupies the exact name that "photo.jpg" gets with the token 000000000000: the token goes in
  // brackets between stem and extension.
  folder_.write_file("inbox/photo (000000000000).jpg", "older");
  auto file = partial("new");
  int attempts = 0;
  // The commit asks for a new token on each attempt, so the counter measures the attempts.
  auto always_taken = [&] {
    ++attempts;
    return std::string("000000000000");
  };
  EXPECT_EQ(commit_final_name(*file, work_, anchor_, "photo.jpg", always_taken), refused(CommitFailure::no_free_name));
  EXPECT_EQ(attempts, 100);
  // Giving up leaves the partial file in place, which lets the same open file be committed again
  // below.
  EXPECT_EQ(read_whole_file(inbox_ + "/.mirn/upload-1.part"), "new");
  EXPECT_EQ(read_whole_file(inbox_ + "/photo (000000000000).jpg"), "older");

  int calls = 0;
  // The first call yields the taken token and the second a free one, so the commit must end at
  // "photo (111111111111).jpg".
  auto second_is_free = [&] { return std::string(++calls == 1 ? "000000000000" : "111111111111"); };
  EXPECT_EQ(commit_final_name(*file, work_, anchor_, "photo.jpg", second_is_free),
            inbox_ + "/photo (111111111111).jpg");
}

TEST_F(FinalNameCommit, RefusesWhenTheInboxWasReplaced) {
  auto file = partial("x");
  // The work folder moves along with the inbox. The anchors were made before this, so the new
  // folder at the old path is not the anchored one.
  ASSERT_EQ(std::rename(inbox_.c_str(), folder_.at("moved-inbox").c_str()), 0);
  folder_.make_folder("inbox");
  EXPECT_EQ(commit_final_name(*file, work_, anchor_, "photo.jpg"), refused(CommitFailure::inbox_replaced));
  // Counts in the replacement folder, which must not have received the file.
  EXPECT_EQ(inbox_file_count(), 0u);
}

TEST_F(FinalNameCommit, DotNamesLandAfterSanitizingAndGoBackToTheWorkFolderOtherwise) {
  auto safe = sanitize_upload_name(inbox_, ".env");
  ASSERT_TRUE(safe);
  auto file = partial("SECRET=1");
  auto landed = commit_final_name(*file, work_, anchor_, *safe);
  ASSERT_TRUE(landed) << landed.error();
  EXPECT_EQ(read_whole_file(*landed), "SECRET=1");

  // A hidden final name still fails the check after the move; the file
  // leaves that name and is a partial file again, its bytes kept.
  auto raw = create_partial_file(work_, "upload-2.part");
  ASSERT_TRUE(raw);
  // The string_view leaves out the literal's terminating zero, so 7 bytes are written and not 8.
  ASSERT_TRUE((*raw)->write_all_at(0, std::as_bytes(std::span(std::string_view("TOKEN=2")))));
  EXPECT_EQ(commit_final_name(**raw, work_, anchor_, ".env"), refused(CommitFailure::left_the_inbox));
  // The one file is the sanitized name committed above.
  EXPECT_EQ(inbox_file_count(), 1u);
  EXPECT_EQ(read_whole_file(inbox_ + "/.mirn/upload-2.part"), "TOKEN=2");
  EXPECT_EQ((*raw)->path(), inbox_ + "/.mirn/upload-2.part");
}

TEST_F(FinalNameCommit, AnInboxSwappedWithALinkDuringTheCommitNeverLosesTheFile) {
  // Runs at least 200 rounds, then goes on until 10 refusals after a move were seen, or 5000
  // rounds have passed. If the tenth comes in round 150, the loop still completes 200.
  constexpr int min_rounds = 200;
  constexpr int max_rounds = 5000;
  constexpr int wanted_refusals_after_move = 10;
  const std::string moved = folder_.at("inbox.moved");
  int committed = 0;
  int refused_after_move = 0;
  int round = 0;
  for (; round < max_rounds && (round < min_rounds || refused_after_move < wanted_refusals_after_move); ++round) {
    const std::string content = "round " + std::to_string(round);
    // Each round has its own partial name, because a refused round leaves its file in the work
    // folder.
    const std::string partial_path = inbox_ + "/.mirn/upload-" + std::to_string(round) + ".part";
    auto file = create_partial_file(work_, "upload-" + std::to_string(round) + ".part");
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write_all_at(0, std::as_bytes(std::span(content))));

    // A placeholder that lets the result outlive the block below; the commit overwrites it.
    std::expected<std::string, CommitError> result = refused(CommitFailure::move_failed);
    {
      // The block ends the swapper's life before the checks, which read through the inbox's path
      // and need the real folder there again.
      InboxSwapper swapper(inbox_, moved, moved);
      result = commit_final_name(**file, work_, anchor_, "photo.jpg");
    }
    ASSERT_FALSE(std::filesystem::is_symlink(inbox_)) << "the swapper stopped half-way";

    if (result) {
      ++committed;
      EXPECT_EQ(read_whole_file(*result), content) << round;
      EXPECT_FALSE(exists_no_follow(partial_path)) << round;
      continue;
    }
    // A refusal after the move is where the file used to be removed.
    if (result.error().failure == CommitFailure::left_the_inbox) {
      ++refused_after_move;
    }
    // Holds for every refusal, whether it came before or after the move: the bytes are back under
    // the partial name.
    EXPECT_EQ(read_whole_file(partial_path), content) << round << ": " << result.error();
  }
  RecordProperty("rounds", round);
  RecordProperty("committed", committed);
  RecordProperty("refused_after_move", refused_after_move);
  // Without this, a run in which no swap hit the critical moment would pass without having tested
  // it.
  EXPECT_GE(refused_after_move, wanted_refusals_after_move) << "the swap never struck after a move";
  EXPECT_GT(committed, 0);
  // Each commit must leave exactly one file and each refusal none: 190 commits in 200 rounds mean
  // 190 files.
  EXPECT_EQ(inbox_file_count(), static_cast<std::size_t>(committed)) << round << " rounds";
}

TEST_F(FinalNameCommit, LongUmlautNameStillRenames) {
  std::string client;
  // Each character takes two bytes, so the name has 400 bytes, well over the 255 checked below.
  for (int i = 0; i < 200; ++i) client += "\xC3\xA4";
  auto safe = sanitize_upload_name(inbox_, client);
  ASSERT_TRUE(safe);
  auto file = partial("data");
  auto landed = commit_final_name(*file, work_, anchor_, *safe);
  ASSERT_TRUE(landed) << landed.error();
  // Measured in bytes on the landed name, so whatever the commit adds to the sanitized name counts
  // too.
  EXPECT_LE(std::filesystem::path(*landed).filename().string().size(), 255u);
  EXPECT_EQ(read_whole_file(*landed), "data");
}

TEST_F(FinalNameCommit, DeleteOpenFileRemovesItWhereverItLies) {
  auto file = partial("gone");
  // Takes the open file alone, with no folder or name passed in.
  ASSERT_TRUE(delete_open_file(*file));
  EXPECT_FALSE(exists_no_follow(inbox_ + "/.mirn/upload-1.part"));
  std::byte buffer[4];
  EXPECT_EQ(file->read_at(0, buffer), 4u);  // the data lives until the last descriptor closes
}

}  // namespace
}  // namespace mirn::shares
