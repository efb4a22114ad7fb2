// A move that must not replace, on drives whose FUSE drivers refuse
// RENAME_NOREPLACE (NTFS, exFAT, FAT32): the kernel itself refuses a name it
// finds taken, so what is left to the fallback is a name that someone takes
// while the move runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs/rename.h"
#include "platform/unique_fd.h"
#include "support/drive_test.h"

namespace mirn::platform {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes `name` in `folder` again and again as a new file of its own, and
// gives it up again, unless its file was replaced in the meantime.
class NameTaker {
 public:
  NameTaker(int folder, std::string name)
      : thread_([this, folder, name = std::move(name)] {
          while (!stop_.load()) take_once(folder, name.c_str());
        }) {}
  NameTaker(const NameTaker&) = delete;
  NameTaker& operator=(const NameTaker&) = delete;
  ~NameTaker() {
    stop_.store(true);
    thread_.join();
  }

  int replaced() const { return replaced_.load(); }

 private:
  void take_once(int folder, const char* name) {
    UniqueFd taken(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!taken.valid()) return;
    struct stat own {};
    struct stat named {};
    (void)::write(taken.get(), "taker", 5);
    if (::fstat(taken.get(), &own) != 0) return;
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(own, named)) {
      ++replaced_;
      return;
    }
    ::unlinkat(folder, name, 0);
    // The mover must find the name free at times, on a single core too.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> replaced_{0};
  std::thread thread_;
};

class RenameNoReplaceOnDrive : public testing::DriveTest {
 protected:
  void TearDown() override {
    inbox_.reset();
    work_.reset();
    unmount_drive();
  }

  UniqueFd inbox_;
  UniqueFd work_;
};

TEST_P(RenameNoReplaceOnDrive, ANameTakenWhileTheMoveRunsKeepsItsFile) {
  ASSERT_EQ(::mkdir((drive_root() + "/inbox").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((drive_root() + "/work").c_str(), 0700), 0);
  inbox_.reset(::open((drive_root() + "/inbox").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  work_.reset(::open((drive_root() + "/work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(inbox_.valid() && work_.valid());

  constexpr int min_rounds = 1000;
  constexpr int max_rounds = 5000;
  constexpr int wanted_collisions = 30;
  int moved = 0;
  int collisions = 0;
  int round = 0;
  NameTaker taker(inbox_.get(), "photo.jpg");
  for (; round < max_rounds && (round < min_rounds || collisions < wanted_collisions); ++round) {
    UniqueFd partial(::openat(work_.get(), "a.part", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(partial.valid()) << round;
    struct stat own {};
    ASSERT_EQ(::fstat(partial.get(), &own), 0);
    auto result = rename_no_replace_at(work_.get(), "a.part", inbox_.get(), "photo.jpg");
    if (!result) {
      ASSERT_EQ(result.error(), std::errc::file_exists) << round << ": " << result.error().message();
      ++collisions;
      struct stat kept {};
      ASSERT_EQ(::fstatat(work_.get(), "a.part", &kept, 0), 0) << round;
      EXPECT_TRUE(same_file(own, kept)) << round;
      ASSERT_EQ(::unlinkat(work_.get(), "a.part", 0), 0);
      continue;
    }
    ++moved;
    struct stat landed {};
    ASSERT_EQ(::fstatat(inbox_.get(), "photo.jpg", &landed, AT_SYMLINK_NOFOLLOW), 0) << round;
    EXPECT_TRUE(same_file(own, landed)) << round;
    ASSERT_EQ(::unlinkat(inbox_.get(), "photo.jpg", 0), 0);
  }
  RecordProperty("rounds", round);
  RecordProperty("moved", moved);
  RecordProperty("collisions", collisions);
  EXPECT_GE(collisions, wanted_collisions) << "the taker never held the name when a move came";
  EXPECT_GT(moved, 0);
  EXPECT_EQ(taker.replaced(), 0) << round << " rounds, " << collisions << " collisions";
}

INSTANTIATE_TEST_SUITE_P(Drives, RenameNoReplaceOnDrive, testing::every_drive_kind, testing::drive_test_name);

}  // namespace
}  // namespace mirn::platform
