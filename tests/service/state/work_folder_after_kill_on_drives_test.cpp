// A run that dies in the middle of a step on the drives users plug in
// (NTFS, exFAT, FAT32 through their FUSE drivers), and the next start on
// the same inbox: it leaves nothing in the work folder but its marker and
// no empty file under a final name in the inbox, and every received file
// stays whole. The run is a child killed by the kernel at the system call
// that would have ended the step (a seccomp filter), or the drive's driver
// killed while the run still holds a finished file.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/shares/commit_errors_print.h"
#include "domain/shares/drive_held_name.h"
#include "domain/shares/final_name_commit.h"
#include "domain/shares/inbox_work_folder.h"
#include "platform/fs/path.h"
#include "service/state/work_folder_setup.h"
#include "support/drive_test.h"

namespace mirn::service {
namespace {

using testing::DriveKind;
using testing::read_whole_file;

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::string content_of(std::size_t length) {
  std::string content(length, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
  return content;
}

// The system call at which the kernel ends the child.
enum class KillAt {
  unlink,        // unlinkat: the removal of a name
  plain_rename,  // renameat, or renameat2 without flags: a rename that may replace
};

// Ends the calling process at its first call of `at`; every other call runs.
void die_at(KillAt at) {
  constexpr auto arch = offsetof(seccomp_data, arch);
  constexpr auto nr = offsetof(seccomp_data, nr);
  constexpr auto flags = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);  // renameat2's fifth
  const bool unlink = at == KillAt::unlink;
  const auto first = static_cast<std::uint32_t>(unlink ? SYS_unlinkat : SYS_renameat);
  const auto second = static_cast<std::uint32_t>(unlink ? SYS_unlinkat : SYS_renameat2);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),     BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, first, 4, 0), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, second, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags),        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),     BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(2);
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) ::_exit(2);
}

// Runs `step` in a child that the kernel kills at `at`; whether it died
// there.
bool killed_at(KillAt at, const std::function<void()>& step) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    die_at(at);
    step();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
}

class WorkFolderAfterKillOnDrive : public testing::DriveTest {
 protected:
  void TearDown() override { unmount_drive(); }

  // A first start on the inbox `name` of the drive, and the anchors an
  // upload works through.
  struct Run {
    std::string inbox;
    PreparedWorkFolder work_folder;
    shares::ShareAnchor inbox_anchor;
    shares::ShareAnchor work_anchor;
    std::unique_ptr<platform::OpenFile> partial;
  };

  Run start_with_partial(const std::string& name, std::string_view content) {
    Run run;
    run.inbox = drive_root() + "/" + name;
    std::filesystem::create_directory(run.inbox);
    auto prepared = set_up_work_folder(run.inbox);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error());
    if (!prepared) return run;
    run.work_folder = std::move(*prepared);
    auto inbox = shares::anchor_share_folder(run.inbox);
    auto work = shares::anchor_share_folder(run.work_folder.path);
    EXPECT_TRUE(inbox && work);
    if (!inbox || !work) return run;
    run.inbox_anchor = std::move(*inbox);
    run.work_anchor = std::move(*work);
    auto partial = shares::create_partial_file(run.work_anchor, "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b.part");
    EXPECT_TRUE(partial);
    if (!partial) return run;
    run.partial = std::move(*partial);
    EXPECT_TRUE(run.partial->write_all_at(0, std::as_bytes(std::span(content))));
    EXPECT_TRUE(run.partial->sync());
    return run;
  }

  // The killed run lets go of the drive, as its end would.
  static void end(Run& run) {
    run.partial.reset();
    run.inbox_anchor = {};
    run.work_anchor = {};
    run.work_folder.lock.reset();
  }

  // The next start: it takes the folder, and only the marker stays in it.
  void start_again_and_expect_only_the_marker(const std::string& inbox) {
    auto next = set_up_work_folder(inbox);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(names_in(next->path), std::set<std::string>{".owner-v1"}) << drive_->driver_log();
  }
};

// A create tries the final name as a new empty file in the work folder and
// removes it again: killed before the removal, the trial stays until the
// next start.
TEST_P(WorkFolderAfterKillOnDrive, ANameTrialOfACreateKilledBeforeItsRemovalGoesAtTheNextStart) {
  Run run = start_with_partial("inbox", "");
  ASSERT_TRUE(run.partial);
  const auto before = names_in(run.work_folder.path);
  ASSERT_TRUE(killed_at(KillAt::unlink,
                        [&] { (void)shares::name_the_drive_holds(run.work_anchor, run.inbox, "Präsentation.pdf"); }));
  EXPECT_GT(names_in(run.work_folder.path).size(), before.size()) << "the trial was not made";
  end(run);
  start_again_and_expect_only_the_marker(run.inbox);
  EXPECT_EQ(names_in(run.inbox), std::set<std::string>{".mirn"});
}

// A commit killed at the step that ends its move: on exFAT and FAT the
// rename that replaces its empty reservation in the inbox, on NTFS the
// removal of the old name after the link. The next start removes the empty
// reservation and nothing else; a linked file is whole in the inbox.
TEST_P(WorkFolderAfterKillOnDrive, ACommitKilledBeforeItsMoveEndsLeavesNoEmptyFileInTheInbox) {
  const std::string content = content_of(300'000);
  Run run = start_with_partial("inbox", content);
  ASSERT_TRUE(run.partial);
  const bool links = GetParam() == DriveKind::ntfs;
  ASSERT_TRUE(killed_at(links ? KillAt::unlink : KillAt::plain_rename, [&] {
    (void)shares::commit_final_name(*run.partial, run.work_anchor, run.inbox_anchor, "Übersicht.pdf",
                                    [] { return "9fb8eba3e56c"; });
  }));
  const std::string landed =
      GetParam() == DriveKind::fat32 ? "Uebersicht (9fb8eba3e56c).pdf" : "Übersicht (9fb8eba3e56c).pdf";
  ASSERT_EQ(names_in(run.inbox), (std::set<std::string>{".mirn", landed})) << "the move did not begin";
  end(run);

  start_again_and_expect_only_the_marker(run.inbox);
  if (links) {
    EXPECT_EQ(names_in(run.inbox), (std::set<std::string>{".mirn", landed}));
    EXPECT_TRUE(read_whole_file(run.inbox + "/" + landed) == content);
  } else {
    EXPECT_EQ(names_in(run.inbox), std::set<std::string>{".mirn"});
  }
}

// The driver dies while the run still holds a committed file open: ntfs-3g
// kept the work folder's old name of it as a hidden name, which then stays
// on the drive. The next start on the drive mounted again removes it, and
// the received file is whole.
TEST_P(WorkFolderAfterKillOnDrive, ADriverKilledWhileTheRunHoldsAFinishedFileLeavesItWholeAndTheWorkFolderClear) {
  const std::string content = content_of(3'900'000);
  Run run = start_with_partial("inbox", content);
  ASSERT_TRUE(run.partial);
  auto landed = shares::commit_final_name(*run.partial, run.work_anchor, run.inbox_anchor, "Übersicht.pdf");
  ASSERT_TRUE(landed) << landed.error() << "\n" << drive_->driver_log();
  const std::string name(platform::path_file_name(*landed));
  if (GetParam() == DriveKind::ntfs) {
    EXPECT_NE(names_in(run.work_folder.path), std::set<std::string>{".owner-v1"}) << "no hidden name was kept";
  }
  auto killed = drive_->kill_driver();
  ASSERT_TRUE(killed) << killed.error();
  end(run);
  auto mounted = drive_->mount_again();
  ASSERT_TRUE(mounted) << mounted.error();

  start_again_and_expect_only_the_marker(run.inbox);
  EXPECT_EQ(names_in(run.inbox), (std::set<std::string>{".mirn", name}));
  EXPECT_TRUE(read_whole_file(run.inbox + "/" + name) == content) << name << " differs";
}

INSTANTIATE_TEST_SUITE_P(Drives, WorkFolderAfterKillOnDrive, testing::kEveryDriveKind, testing::drive_test_name);

}  // namespace
}  // namespace mirn::service
