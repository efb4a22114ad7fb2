// The commit of a finished upload on drives whose FUSE drivers refuse a
// rename that must not replace (NTFS, exFAT, FAT32), and where exFAT and
// FAT refuse links too: a taken name stays its file's, whatever its letter
// case, a refused file keeps its bytes in the work folder, and a name the
// drive refuses (FAT through fusefat: any letter outside ASCII) lands in a
// form it holds, as does one too long for a drive of short names (encfs).

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commit_errors_print.h"
#include "common/text.h"
#include "domain/shares/drive_held_name.h"
#include "domain/shares/final_name_commit.h"
#include "platform/unique_fd.h"
#include "support/drive_test.h"

namespace mirn::shares {
namespace {

using testing::DriveKind;
using testing::read_whole_file;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class FinalNameCommitOnDrive : public testing::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    inbox_ = drive_root() + "/inbox";
    std::filesystem::create_directories(inbox_ + "/.mirn");
    auto inbox = anchor_share_folder(inbox_);
    ASSERT_TRUE(inbox) << inbox.error();
    inbox_anchor_ = std::move(*inbox);
    auto work = anchor_share_folder(inbox_ + "/.mirn");
    ASSERT_TRUE(work) << work.error();
    work_ = std::move(*work);
  }

  void TearDown() override {
    file_.reset();
    inbox_anchor_ = {};
    work_ = {};
    unmount_drive();
  }

  void make_partial(const std::string& name, std::string_view content) {
    auto file = create_partial_file(work_, name);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE((*file)->write_all_at(0, std::as_bytes(std::span(content))));
    file_ = std::move(*file);
  }

  void write(const std::string& name, std::string_view content) {
    auto made = platform::OpenFile::create_new(inbox_ + "/" + name);
    ASSERT_TRUE(made) << name << ": " << made.error().message();
    ASSERT_TRUE((*made)->write_all_at(0, std::as_bytes(std::span(content))));
  }

  // FAT and exFAT fold the letter case of names; ntfs-3g keeps names that
  // differ only in case apart.
  bool folds_case() const { return GetParam() != DriveKind::ntfs; }

  std::string inbox_;
  ShareAnchor inbox_anchor_;
  ShareAnchor work_;
  std::unique_ptr<platform::OpenFile> file_;
};

TEST_P(FinalNameCommitOnDrive, ATakenNameInAnyLetterCaseIsNeverReplaced) {
  write("photo (111111111111).jpg", "same name");
  write("Photo (000000000000).jpg", "other case");
  make_partial("upload-1.part", "new picture");
  // The name taken exactly first, then the one taken in another case, then
  // a free one.
  std::vector<std::string> digits{"111111111111", "000000000000", "222222222222"};
  std::size_t drawn = 0;
  auto next_digits = [&] { return digits.at(drawn++); };

  auto landed = commit_final_name(*file_, work_, inbox_anchor_, "photo.jpg", next_digits);
  ASSERT_TRUE(landed) << landed.error() << "\n" << drive_->driver_log();
  const std::string expected_name = folds_case() ? "photo (222222222222).jpg" : "photo (000000000000).jpg";
  EXPECT_EQ(*landed, inbox_ + "/" + expected_name);
  EXPECT_EQ(file_->path(), *landed);
  EXPECT_EQ(read_whole_file(*landed), "new picture");
  EXPECT_EQ(read_whole_file(inbox_ + "/photo (111111111111).jpg"), "same name");
  EXPECT_EQ(read_whole_file(inbox_ + "/Photo (000000000000).jpg"), "other case");
  // Nothing else stays behind: no reservation, no partial file. ntfs-3g
  // keeps the work folder's old name of a file that is still open under a
  // hidden name until it is closed, as the service does once committed.
  EXPECT_EQ(names_in(inbox_),
            (std::set<std::string>{".mirn", "photo (111111111111).jpg", "Photo (000000000000).jpg", expected_name}));
  file_.reset();
  EXPECT_EQ(names_in(inbox_ + "/.mirn"), std::set<std::string>{});
}

TEST_P(FinalNameCommitOnDrive, AFileThatFailsTheCheckAfterTheMoveGoesBackToTheWorkFolder) {
  make_partial("upload-2.part", "TOKEN=2");
  auto refused = commit_final_name(*file_, work_, inbox_anchor_, ".env");
  ASSERT_FALSE(refused) << *refused;
  EXPECT_EQ(refused.error(), CommitError{CommitFailure::left_the_inbox});
  EXPECT_EQ(read_whole_file(inbox_ + "/.mirn/upload-2.part"), "TOKEN=2");
  EXPECT_EQ(file_->path(), inbox_ + "/.mirn/upload-2.part");
  EXPECT_EQ(names_in(inbox_), std::set<std::string>{".mirn"});
}

// fusefat refuses every letter outside ASCII in a name: the file lands
// under the ASCII form, with its suffix and extension; a drive that holds
// the name keeps it exactly. The create finds the form, the commit takes it.
TEST_P(FinalNameCommitOnDrive, ANameTheDriveRefusesLandsUnderItsAsciiFormWithItsSuffix) {
  const std::string expected_name =
      GetParam() == DriveKind::fat32 ? "Praesentation (111111111111).pdf" : "Präsentation (111111111111).pdf";
  auto held = name_the_drive_holds(work_, inbox_, "Präsentation.pdf");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, GetParam() == DriveKind::fat32 ? "Praesentation.pdf" : "Präsentation.pdf");
  EXPECT_EQ(names_in(inbox_ + "/.mirn"), std::set<std::string>{});

  make_partial("upload-3.part", "slides");
  auto landed = commit_final_name(*file_, work_, inbox_anchor_, *held, [] { return "111111111111"; });
  ASSERT_TRUE(landed) << landed.error() << "\n" << drive_->driver_log();
  EXPECT_EQ(*landed, inbox_ + "/" + expected_name);
  EXPECT_EQ(read_whole_file(*landed), "slides");
  EXPECT_EQ(names_in(inbox_), (std::set<std::string>{".mirn", expected_name}));
  file_.reset();  // ntfs-3g hides the old name of an open file until it closes
  EXPECT_EQ(names_in(inbox_ + "/.mirn"), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Drives, FinalNameCommitOnDrive, testing::kEveryDriveKind, testing::drive_test_name);

// A drive that holds no form of the name is said so at create. No drive at
// hand refuses an ASCII name, so a work folder that refuses every new name
// (immutable, which takes root to set) stands in for one.
TEST(NameTheDriveHoldsAsRoot, ADriveThatHoldsNoFormOfTheNameIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "an immutable folder takes root";
  testing::TempFolder scratch;
  auto work = anchor_share_folder(scratch.make_folder("work"));
  ASSERT_TRUE(work) << work.error();
  const int folder = work->identity->folder.get();
  int flags = 0;
  ASSERT_EQ(::ioctl(folder, FS_IOC_GETFLAGS, &flags), 0);
  if (::ioctl(folder, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) != 0) GTEST_SKIP() << "no immutable flag here";
  auto held = name_the_drive_holds(*work, scratch.path(), "Präsentation.pdf");
  flags &= ~FS_IMMUTABLE_FL;
  ASSERT_EQ(::ioctl(folder, FS_IOC_SETFLAGS, &flags), 0);
  ASSERT_FALSE(held) << *held;
  EXPECT_EQ(held.error(), UploadNameError::not_held_by_drive);
}

// The commit tries a name's ASCII form only where it differs: an inbox
// that refuses every new name (immutable) refuses "photo.jpg" once, and the
// commit says the move failed, not that a hundred names were taken.
TEST(FinalNameCommitAsRoot, AnAsciiNameTheInboxRefusesIsTheMovesOwnFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "an immutable folder takes root";
  testing::TempFolder scratch;
  const std::string inbox = scratch.make_folder("inbox");
  scratch.make_folder("inbox/.mirn");
  auto inbox_anchor = anchor_share_folder(inbox);
  auto work = anchor_share_folder(inbox + "/.mirn");
  ASSERT_TRUE(inbox_anchor && work);
  auto file = create_partial_file(*work, "upload-5.part");
  ASSERT_TRUE(file) << file.error().message();
  const int folder = inbox_anchor->identity->folder.get();
  int flags = 0;
  ASSERT_EQ(::ioctl(folder, FS_IOC_GETFLAGS, &flags), 0);
  if (::ioctl(folder, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) != 0) GTEST_SKIP() << "no immutable flag here";
  int drawn = 0;
  auto landed = commit_final_name(**file, *work, *inbox_anchor, "photo.jpg", [&] {
    ++drawn;
    return std::string("111111111111");
  });
  flags &= ~FS_IMMUTABLE_FL;
  ASSERT_EQ(::ioctl(folder, FS_IOC_SETFLAGS, &flags), 0);
  ASSERT_FALSE(landed) << *landed;
  EXPECT_EQ(landed.error(), (CommitError{CommitFailure::move_failed, std::error_code(EPERM, std::system_category())}));
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(names_in(inbox + "/.mirn"), std::set<std::string>{"upload-5.part"});
}

// A drive whose names are shorter than 255 bytes (encfs holds 175; other
// encrypting drives fewer) answers ENAMETOOLONG for a name the others hold.
class ShortNameDrive : public FinalNameCommitOnDrive {};

TEST_P(ShortNameDrive, ANameTooLongIsCutToAFormTheDriveHoldsWithItsSuffixAndExtension) {
  const std::string long_name = std::string(100, 'A') + "ä" + std::string(97, 'B') + ".pdf";
  auto held = name_the_drive_holds(work_, inbox_, long_name);
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->starts_with(std::string(100, 'A'))) << *held;
  EXPECT_TRUE(held->ends_with(".pdf")) << *held;
  EXPECT_LT(held->size(), long_name.size());
  EXPECT_TRUE(text::is_valid_utf8(*held)) << *held;
  EXPECT_EQ(names_in(inbox_ + "/.mirn"), std::set<std::string>{});

  // The longest that fits: one more byte of the stem would not.
  make_partial("upload-6.part", "long");
  auto landed = commit_final_name(*file_, work_, inbox_anchor_, *held, [] { return "111111111111"; });
  ASSERT_TRUE(landed) << landed.error() << "\n" << drive_->driver_log();
  const std::string final_name = std::filesystem::path(*landed).filename();
  EXPECT_TRUE(final_name.ends_with(" (111111111111).pdf")) << final_name;
  EXPECT_EQ(read_whole_file(*landed), "long");
  const std::string one_more = final_name.substr(0, final_name.size() - 19) + "B (111111111111).pdf";
  platform::UniqueFd longer(
      ::openat(inbox_anchor_.identity->folder.get(), one_more.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  const int error = errno;
  EXPECT_FALSE(longer.valid()) << one_more.size();
  EXPECT_EQ(error, ENAMETOOLONG) << one_more.size();
  longer.reset();

  // The cut keeps whole characters: 155 of the 156 bytes that fit.
  auto umlauts = name_the_drive_holds(work_, inbox_, std::string("A").append(repeat("ä", 80)).append(".pdf"));
  ASSERT_TRUE(umlauts) << umlauts.error();
  EXPECT_EQ(*umlauts, std::string("A").append(repeat("ä", 77)).append(".pdf"));

  // With an extension that leaves no room for a stem, no form fits.
  auto refused = name_the_drive_holds(work_, inbox_, "a." + std::string(170, 'x'));
  ASSERT_FALSE(refused) << *refused;
  EXPECT_EQ(refused.error(), UploadNameError::not_held_by_drive);
  file_.reset();
  EXPECT_EQ(names_in(inbox_ + "/.mirn"), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Drives, ShortNameDrive, ::testing::Values(DriveKind::encfs), testing::drive_test_name);

}  // namespace
}  // namespace mirn::shares
