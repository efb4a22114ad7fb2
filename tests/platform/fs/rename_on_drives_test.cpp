// A move that must not replace, on drives whose FUSE drivers refuse
// RENAME_NOREPLACE (NTFS, exFAT, FAT32): the kernel itself refuses a name it
// finds taken, so what is left to the fallback is a name that someone takes
// while the move runs, names long enough to trip the driver, and calls that
// fail half-way.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/entry_info.h"
#include "platform/fs/rename.h"
#include "platform/unique_fd.h"
#include "support/drive_test.h"

namespace mirn::platform {
namespace {

using testing::read_whole_file;

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

[[nodiscard]] bool write_new(int folder, const std::string& name, std::string_view content) {
  UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file.valid() && ::write(file.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
}

class RenameNoReplaceOnDrive : public testing::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(::mkdir(inbox_path().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(work_path().c_str(), 0700), 0);
    inbox_.reset(::open(inbox_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    work_.reset(::open(work_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(inbox_.valid() && work_.valid());
  }

  void TearDown() override {
    inbox_.reset();
    work_.reset();
    unmount_drive();
  }

  std::string inbox_path() const { return drive_root() + "/inbox"; }
  std::string work_path() const { return drive_root() + "/work"; }

  UniqueFd inbox_;
  UniqueFd work_;
};

// Another file takes the name at each moment of the fallback at which it
// could; it stays that file's, and the moved file stays where it was. The
// kernel's own look at the name comes before any of them.
TEST_P(RenameNoReplaceOnDrive, ANameTakenWhileTheMoveRunsKeepsItsFile) {
  struct Row {
    NoReplaceMoment moment;
    const char* name;
  };
  const std::vector<Row> rows{{NoReplaceMoment::flag_refused, "after the refusal.jpg"},
                              {NoReplaceMoment::link_refused, "after the link.jpg"},
                              {NoReplaceMoment::name_reserved, "after the reservation.jpg"},
                              {NoReplaceMoment::reservation_closed, "after the close.jpg"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(write_new(work_.get(), "a.part", "moved"));
    bool came = false;
    auto take_the_name = [&](NoReplaceMoment moment) {
      if (moment != row.moment) return;
      came = true;
      // Whatever holds the name now (the mover's reservation) is replaced
      // by a file of someone who may remove names in the folder.
      ::unlinkat(inbox_.get(), row.name, 0);
      ASSERT_TRUE(write_new(inbox_.get(), row.name, "theirs"));
    };
    auto result = rename_no_replace_at(work_.get(), "a.part", inbox_.get(), row.name, take_the_name);
    if (!came) {
      // A driver that makes links never comes to reserve the name.
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(GetParam(), testing::DriveKind::ntfs);
      EXPECT_EQ(read_whole_file(inbox_path() + "/" + row.name), "moved");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), std::errc::file_exists) << result.error().message();
      EXPECT_EQ(read_whole_file(inbox_path() + "/" + row.name), "theirs");
      EXPECT_EQ(read_whole_file(work_path() + "/a.part"), "moved");
      ASSERT_EQ(::unlinkat(work_.get(), "a.part", 0), 0);
    }
    EXPECT_EQ(names_in(inbox_path()), std::set<std::string>{row.name});
    EXPECT_EQ(names_in(work_path()), std::set<std::string>{});
    ASSERT_EQ(::unlinkat(inbox_.get(), row.name, 0), 0);
  }
}

// Names up to the most a drive holds land alone: no empty file under a cut
// name beside them, and each later name still lands.
TEST_P(RenameNoReplaceOnDrive, LongNamesLandWithNothingElseBesideThem) {
  std::set<std::string> landed;
  for (std::size_t length : {231, 236, 237, 238, 240, 255}) {
    const std::string name = std::string(length - 4, 'Q') + ".pdf";
    SCOPED_TRACE(length);
    ASSERT_TRUE(write_new(work_.get(), "a.part", name));
    auto moved = rename_no_replace_at(work_.get(), "a.part", inbox_.get(), name);
    ASSERT_TRUE(moved) << moved.error().message() << "\n" << drive_->driver_log();
    landed.insert(name);
    EXPECT_EQ(read_whole_file(inbox_path() + "/" + name), name);
    EXPECT_EQ(names_in(inbox_path()), landed);
    EXPECT_EQ(names_in(work_path()), std::set<std::string>{});
  }
}

// A move whose last step fails leaves the name as free as it found it,
// with no reservation under it: here a folder, which no driver links, is
// refused as the replacement of the file that reserves the name.
TEST_P(RenameNoReplaceOnDrive, AMoveThatFailsLeavesTheNameFree) {
  ASSERT_EQ(::mkdirat(work_.get(), "a.part", 0700), 0);
  auto moved = rename_no_replace_at(work_.get(), "a.part", inbox_.get(), "photo.jpg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), std::errc::not_a_directory) << moved.error().message();
  EXPECT_EQ(names_in(inbox_path()), std::set<std::string>{});
  EXPECT_EQ(names_in(work_path()), std::set<std::string>{"a.part"});
  ASSERT_EQ(::unlinkat(work_.get(), "a.part", AT_REMOVEDIR), 0);
}

// What a record of the reservation hears, with whether the target name was
// taken at that moment.
class ListeningRecord final : public ReservationRecord {
 public:
  ListeningRecord(int to_folder, std::string to_name, bool refuse)
      : to_folder_(to_folder), to_name_(std::move(to_name)), refuse_(refuse) {}

  std::expected<void, std::error_code> reserving(std::string_view from_name, std::string_view to_name) override {
    heard.push_back("reserving " + std::string(from_name) + " as " + std::string(to_name) + taken());
    if (refuse_) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    return {};
  }
  std::expected<void, std::error_code> reserved(const EntryInfo& reservation) override {
    auto named = entry_info_at(to_folder_, to_name_);
    const bool same = named && named->same_file(reservation) && reservation.size == 0;
    heard.push_back(std::string("reserved") + (same ? " (the empty file there)" : " (something else)"));
    return {};
  }
  void settled() noexcept override { heard.push_back("settled" + taken()); }

  std::vector<std::string> heard;

 private:
  std::string taken() const { return entry_info_at(to_folder_, to_name_) ? ", taken" : ", free"; }

  int to_folder_;
  std::string to_name_;
  bool refuse_;
};

// The record hears of the reservation before the name is taken, learns what
// the reservation is once it is made, and hears once that it stands no
// more, on every way out of the move; a record that cannot be kept stops
// the move before anything is reserved. ntfs-3g makes links: nothing is
// reserved, and the record hears nothing.
TEST_P(RenameNoReplaceOnDrive, ARecordHearsOfEachReservationBeforeItIsMadeAndOnceItIsGone) {
  enum class Way { moved, taken_meanwhile, rename_fails, record_refuses };
  struct Row {
    Way way;
    const char* name;
    std::vector<std::string> heard;
  };
  const std::vector<Row> rows{
      {Way::moved,
       "moved.jpg",
       {"reserving a.part as moved.jpg, free", "reserved (the empty file there)", "settled, taken"}},
      {Way::taken_meanwhile,
       "theirs.jpg",
       {"reserving a.part as theirs.jpg, free", "reserved (the empty file there)", "settled, taken"}},
      {Way::rename_fails,
       "folder.jpg",
       {"reserving a.part as folder.jpg, free", "reserved (the empty file there)", "settled, free"}},
      {Way::record_refuses, "refused.jpg", {"reserving a.part as refused.jpg, free"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.way == Way::rename_fails) {
      ASSERT_EQ(::mkdirat(work_.get(), "a.part", 0700), 0);
    } else {
      ASSERT_TRUE(write_new(work_.get(), "a.part", "moved"));
    }
    ListeningRecord record(inbox_.get(), row.name, row.way == Way::record_refuses);
    auto take_the_name = [&](NoReplaceMoment moment) {
      if (row.way != Way::taken_meanwhile || moment != NoReplaceMoment::reservation_closed) return;
      ::unlinkat(inbox_.get(), row.name, 0);
      ASSERT_TRUE(write_new(inbox_.get(), row.name, "theirs"));
    };
    auto result = rename_no_replace_at(work_.get(), "a.part", inbox_.get(), row.name, take_the_name, &record);
    // ntfs-3g links a file; a folder it does not, and that move takes the
    // reservation there too.
    const bool linked = GetParam() == testing::DriveKind::ntfs && row.way != Way::rename_fails;
    if (linked) {
      EXPECT_TRUE(record.heard.empty());
      EXPECT_TRUE(result) << result.error().message();
    } else {
      EXPECT_EQ(record.heard, row.heard);
      EXPECT_EQ(result.has_value(), row.way == Way::moved) << (result ? "" : result.error().message());
      if (row.way == Way::record_refuses && !result) {
        EXPECT_EQ(result.error(), std::errc::no_space_on_device);
      }
    }
    if (names_in(inbox_path()).contains(row.name)) {
      ASSERT_EQ(::unlinkat(inbox_.get(), row.name, 0), 0);
    }
    ::unlinkat(work_.get(), "a.part", row.way == Way::rename_fails ? AT_REMOVEDIR : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, RenameNoReplaceOnDrive, testing::kEveryDriveKind, testing::drive_test_name);

// The link fallback, where its second step fails: a folder that only takes
// new names (append-only, which takes root to set) lets the file be linked
// out but keeps its old name.
class LinkThenUnlinkAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "an append-only folder takes root";
    from_.reset(::open(scratch_.make_folder("from").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    to_.reset(::open(scratch_.make_folder("to").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(from_.valid() && to_.valid());
    ASSERT_TRUE(write_new(from_.get(), "a.part", "moved"));
    if (!set_append_only(true)) GTEST_SKIP() << "the temporary folder's file system keeps no append-only flag";
  }

  void TearDown() override {
    if (from_.valid()) set_append_only(false);
  }

  bool set_append_only(bool on) {
    int flags = 0;
    if (::ioctl(from_.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    return ::ioctl(from_.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }

  testing::TempFolder scratch_;
  UniqueFd from_;
  UniqueFd to_;
};

TEST_F(LinkThenUnlinkAsRoot, AnOldNameThatCannotGoLeavesTheFileUnderItAlone) {
  auto moved = link_then_unlink_at(from_.get(), "a.part", to_.get(), "photo.jpg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), std::errc::operation_not_permitted) << moved.error().message();
  EXPECT_EQ(read_whole_file(scratch_.path() + "/from/a.part"), "moved");
  EXPECT_EQ(names_in(scratch_.path() + "/to"), std::set<std::string>{});
}

}  // namespace
}  // namespace mirn::platform
