#include "domain/shares/inbox_work_folder.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/shares/inbox_reservation_record.h"
#include "domain/shares/share_anchor.h"
#include "domain/shares/share_texts.h"
#include "platform/fs/temp_folder.h"

namespace mirn::shares {
namespace {

using testing::exists_no_follow;
using testing::read_whole_file;
using testing::TempFolder;

// Every entry below `root` with its type, size and modification time.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    entries[entry.path().string()] = std::to_string(info.st_mode) + "/" + std::to_string(info.st_size) + "/" +
                                     std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  return entries;
}

// Runs `work` on a thread of its own that has given up the capabilities
// which let root pass every permission check, so that a folder's
// permissions bind there as they bind a user. Capabilities belong to the
// thread, so the rest of the test keeps them.
template <class Work>
auto without_permission_override(Work work) {
  std::optional<std::invoke_result_t<Work>> result;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    result = work();
  }).join();
  return result;
}

bool starts_with(const ShareResult<void>& result, std::string_view sentence) {
  return !result && result.error().starts_with(sentence) && result.error().size() > sentence.size();
}

TEST(PrivateFolder, AcceptsOnlyAFolderWithTheExactMarker) {
  TempFolder folder;
  folder.make_folder("ok/.mirn");
  folder.write_file("ok/.mirn/.owner-v1", kOwnerMarkerContent);
  EXPECT_TRUE(prepare_private_folder(folder.at("ok/.mirn")));

  struct Case {
    std::string_view name;
    std::string_view marker;  // empty: no marker file
    std::string_view message;
  };
  const Case cases[] = {
      {"crlf", "MIRN_UPLOAD_PARTIALS_V1\r\n", texts::kMarkerMismatch},
      {"bom", "\xEF\xBB\xBFMIRN_UPLOAD_PARTIALS_V1\n", texts::kMarkerMismatch},
      {"other", "somebody else's folder\n", texts::kMarkerMismatch},
      {"no-newline", "MIRN_UPLOAD_PARTIALS_V1", texts::kMarkerMismatch},
      {"longer", "MIRN_UPLOAD_PARTIALS_V1\nand then a lot more", texts::kMarkerMismatch},
      {"unmarked", "", texts::kWorkFolderUnmarked},
  };
  for (const auto& c : cases) {
    folder.make_folder(std::string(c.name) + "/.mirn");
    folder.write_file(std::string(c.name) + "/.mirn/data.bin", "user data");
    if (!c.marker.empty()) folder.write_file(std::string(c.name) + "/.mirn/.owner-v1", c.marker);
  }
  auto before = snapshot(folder.path());
  for (const auto& c : cases) {
    EXPECT_EQ(prepare_private_folder(folder.at(std::string(c.name) + "/.mirn")),
              std::unexpected(std::string(c.message)))
        << c.name;
  }
  EXPECT_EQ(snapshot(folder.path()), before);
}

TEST(PrivateFolder, RefusesWhatIsNotAPlainFolderOrMarker) {
  TempFolder folder;
  folder.make_folder("real/.mirn");
  folder.write_file("real/.mirn/.owner-v1", kOwnerMarkerContent);
  folder.make_folder("linked");
  folder.make_link("linked/.mirn", folder.at("real/.mirn"));
  folder.make_folder("file");
  folder.write_file("file/.mirn", "not a folder");
  folder.make_folder("marker-folder/.mirn/.owner-v1");
  folder.make_folder("marker-link/.mirn");
  folder.make_link("marker-link/.mirn/.owner-v1", folder.at("real/.mirn/.owner-v1"));
  folder.make_folder("marker-pipe/.mirn");
  ASSERT_EQ(::mkfifo(folder.at("marker-pipe/.mirn/.owner-v1").c_str(), 0600), 0);

  auto before = snapshot(folder.path());
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"linked/.mirn", texts::kWorkFolderNotSafe},    {"file/.mirn", texts::kWorkFolderNotSafe},
      {"marker-folder/.mirn", texts::kMarkerInvalid}, {"marker-link/.mirn", texts::kMarkerInvalid},
      {"marker-pipe/.mirn", texts::kMarkerInvalid},
  };
  for (const auto& [work, message] : cases) {
    EXPECT_EQ(prepare_private_folder(folder.at(work)), std::unexpected(std::string(message))) << work;
  }
  EXPECT_TRUE(starts_with(prepare_private_folder(folder.at("missing/.mirn")), texts::kWorkFolderUnreachable));
  EXPECT_EQ(snapshot(folder.path()), before);
}

TEST(InboxCount, CountsTopLevelEntriesWithoutTheWorkFolder) {
  TempFolder folder;
  std::string inbox = folder.make_folder("inbox");
  folder.write_file("inbox/ten.txt", "0123456789");
  folder.write_file("inbox/twenty.txt", "01234567890123456789");
  folder.make_folder("inbox/sub");
  folder.write_file("inbox/sub/inner.bin", std::string(1000, 'x'));
  folder.make_folder("inbox/.mirn");
  folder.write_file("inbox/.mirn/partial.part", std::string(500, 'p'));
  EXPECT_EQ(count_inbox_entries(inbox), (InboxCount{30, 3}));

  folder.write_file("large.bin", std::string(100'000, 'L'));
  folder.make_link("inbox/to-large", folder.at("large.bin"));
  folder.make_folder("inbox/.MIRN");  // only the exact name is skipped
  EXPECT_EQ(count_inbox_entries(inbox), (InboxCount{30, 5}));

  EXPECT_EQ(count_inbox_entries(std::nullopt), (InboxCount{0, 0}));
  auto missing = count_inbox_entries(folder.at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(texts::kInboxNotCounted));
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever a killed run or a dead driver left in the work folder goes, the
// marker stays, and nothing outside it is touched: not what a link in it
// leads to, not a file outside that a hard link in it shares.
TEST(WorkFolderLeftovers, EverythingButTheMarkerGoesAndNothingOutsideIt) {
  TempFolder folder;
  const std::string work = folder.make_folder("inbox/.mirn");
  folder.write_file("inbox/.mirn/.owner-v1", kOwnerMarkerContent);
  folder.write_file("inbox/received.jpg", "the user's");
  folder.make_folder("outside");
  folder.write_file("outside/kept.txt", "kept");
  folder.write_file("outside/shared.txt", "shared");
  const std::vector<std::string> leftovers{
      "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b.part",  // a partial file
      "empty.part",
      ".fuse_hidden0000000a00000001",  // a FUSE driver's copy of a removed open file
      "photo (0123456789ab).jpg",      // an empty name trial of a create
      "notes.txt",
      "folder.part",        // a folder with files, folders and links in it
      "link-to-file.part",  // links: only the link goes
      "link-to-folder",
      "pipe",
      "hard link",
  };
  folder.write_file("inbox/.mirn/" + leftovers[0], std::string(100, 'p'));
  folder.write_file("inbox/.mirn/" + leftovers[1], "");
  folder.write_file("inbox/.mirn/" + leftovers[2], std::string(4096, 'h'));
  folder.write_file("inbox/.mirn/" + leftovers[3], "");
  folder.write_file("inbox/.mirn/" + leftovers[4], "n");
  folder.make_folder("inbox/.mirn/folder.part/a/b");
  folder.write_file("inbox/.mirn/folder.part/a/b/deep.bin", "deep");
  folder.make_link("inbox/.mirn/folder.part/a/to-outside", folder.at("outside"));
  folder.make_link("inbox/.mirn/folder.part/to-inbox-file", folder.at("inbox/received.jpg"));
  folder.make_link("inbox/.mirn/" + leftovers[6], folder.at("outside/kept.txt"));
  folder.make_link("inbox/.mirn/" + leftovers[7], folder.at("outside"));
  ASSERT_EQ(::mkfifo(folder.at("inbox/.mirn/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::link(folder.at("outside/shared.txt").c_str(), folder.at("inbox/.mirn/hard link").c_str()), 0);
  ASSERT_EQ(names_in(work).size(), leftovers.size() + 1);
  const auto outside = snapshot(folder.at("outside"));

  remove_work_folder_leftovers(work);

  EXPECT_EQ(names_in(work), std::vector<std::string>{".owner-v1"});
  EXPECT_EQ(read_whole_file(folder.at("inbox/.mirn/.owner-v1")), kOwnerMarkerContent);
  EXPECT_EQ(names_in(folder.at("inbox")), (std::vector<std::string>{".mirn", "received.jpg"}));
  EXPECT_EQ(read_whole_file(folder.at("inbox/received.jpg")), "the user's");
  EXPECT_EQ(read_whole_file(folder.at("outside/shared.txt")), "shared");
  auto outside_after = snapshot(folder.at("outside"));
  // The hard link's removal changes the shared file's link count only.
  EXPECT_EQ(outside_after.size(), outside.size());
  EXPECT_EQ(outside_after.at(folder.at("outside/kept.txt")), outside.at(folder.at("outside/kept.txt")));
}

// A folder of another mount in the work folder is not entered: what lies on
// that mount is not the work folder's.
TEST(WorkFolderLeftoversAsRoot, AMountInTheWorkFolderIsNotEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount takes root";
  TempFolder folder;
  const std::string work = folder.make_folder("inbox/.mirn");
  folder.write_file("inbox/.mirn/.owner-v1", kOwnerMarkerContent);
  folder.make_folder("elsewhere");
  folder.write_file("elsewhere/theirs.txt", "theirs");
  folder.make_folder("inbox/.mirn/mounted");
  folder.write_file("inbox/.mirn/plain.part", "p");
  // A mount namespace of this thread's own keeps the mount from everyone
  // else; the test ends with the thread.
  std::optional<std::vector<std::string>> left;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS | CLONE_FS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    if (::mount(folder.at("elsewhere").c_str(), folder.at("inbox/.mirn/mounted").c_str(), nullptr, MS_BIND, nullptr) !=
        0) {
      return;
    }
    remove_work_folder_leftovers(work);
    left = names_in(work);
    EXPECT_EQ(read_whole_file(folder.at("inbox/.mirn/mounted/theirs.txt")), "theirs");
    ::umount2(folder.at("inbox/.mirn/mounted").c_str(), MNT_DETACH);
  }).join();
  ASSERT_TRUE(left) << "no mount namespace here";
  EXPECT_EQ(*left, (std::vector<std::string>{".owner-v1", "mounted"}));
  EXPECT_EQ(read_whole_file(folder.at("elsewhere/theirs.txt")), "theirs");
}

// What a run killed during a commit leaves: the record of a reservation of
// `reserved` for the partial file `partial`, and, when `made`, the empty
// file itself in the inbox, as a child that made them left them when it
// died.
void reserve_and_die(const ShareAnchor& work, int inbox, const std::string& partial, const std::string& reserved,
                     bool made) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InboxReservationRecord record(work);
    bool done = record.reserving(partial, reserved).has_value();
    if (done && made) {
      platform::UniqueFd file(::openat(inbox, reserved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      auto info = platform::entry_info_of(file.get());
      done = file.valid() && info && record.reserved(*info).has_value();
    }
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Only an empty file that the record proves to be the run's reservation,
// never replaced, leaves the inbox; every other file under a recorded name
// stays, and every record goes.
TEST(WorkFolderLeftovers, OnlyAReservationStillEmptyAndTheRunsOwnLeavesTheInbox) {
  // Whatever takes the name keeps the reservation's time where it can: on
  // FAT, whose times go by two seconds, so would a file written at once.
  enum class After {
    nothing,
    written,
    replaced_by_theirs,
    replaced_by_link,
    replaced_by_folder,
    replaced_by_pipe,
    removed
  };
  struct Row {
    std::string name;
    bool made;          // the record says what the reservation is
    bool partial_left;  // the partial file was never moved onto it
    After after;
    bool removed;
  };
  const std::vector<Row> rows{
      {"ours (000000000001).jpg", true, true, After::nothing, true},
      {"theirs before (000000000002).jpg", false, true, After::nothing, false},
      {"received (000000000003).jpg", true, true, After::written, false},
      {"empty upload (000000000004).jpg", true, false, After::nothing, false},
      {"theirs after (000000000005).jpg", true, true, After::replaced_by_theirs, false},
      {"link (000000000006).jpg", true, true, After::replaced_by_link, false},
      {"folder (000000000007).jpg", true, true, After::replaced_by_folder, false},
      {"pipe (00000000000a).jpg", true, true, After::replaced_by_pipe, false},
      {"gone (000000000008).jpg", true, true, After::removed, false},
      {"../outside (000000000009).jpg", true, true, After::nothing, false},
  };
  TempFolder folder;
  const std::string work_path = folder.make_folder("inbox/.mirn");
  folder.write_file("inbox/.mirn/.owner-v1", kOwnerMarkerContent);
  folder.write_file("empty.txt", "");
  auto work = anchor_share_folder(work_path);
  ASSERT_TRUE(work) << work.error();
  platform::UniqueFd inbox(::open(folder.at("inbox").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(inbox.valid());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string partial = std::to_string(i) + ".part";
    const std::string reserved = folder.at("inbox/" + row.name);
    folder.write_file("inbox/.mirn/" + partial, "received bytes");
    // A name taken before the reservation: the run's own create failed.
    if (!row.made) folder.write_file("inbox/" + row.name, "");
    reserve_and_die(*work, inbox.get(), partial, row.name, row.made);
    if (!row.partial_left) std::filesystem::remove(folder.at("inbox/.mirn/" + partial));
    struct stat made {};
    ::lstat(reserved.c_str(), &made);
    const timespec reservation_time[2] = {made.st_mtim, made.st_mtim};
    auto keep_the_time = [&](const std::string& path) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), reservation_time, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    switch (row.after) {
      case After::nothing:
        break;
      case After::written:
        folder.write_file("inbox/" + row.name, "data");
        keep_the_time(reserved);
        break;
      case After::replaced_by_theirs: {
        std::filesystem::remove(reserved);
        folder.write_file("inbox/" + row.name, "");
        const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, reserved.c_str(), an_hour_ago, 0), 0);
        break;
      }
      case After::replaced_by_link:
        std::filesystem::remove(reserved);
        folder.make_link("inbox/" + row.name, folder.at("empty.txt"));
        keep_the_time(reserved);
        keep_the_time(folder.at("empty.txt"));
        break;
      case After::replaced_by_folder:
        std::filesystem::remove(reserved);
        folder.make_folder("inbox/" + row.name);
        keep_the_time(reserved);
        break;
      case After::replaced_by_pipe:
        std::filesystem::remove(reserved);
        ASSERT_EQ(::mkfifo(reserved.c_str(), 0600), 0);
        keep_the_time(reserved);
        break;
      case After::removed:
        std::filesystem::remove(reserved);
        break;
    }
  }
  ASSERT_EQ(names_in(work_path).size(), 1 + 2 * rows.size() - 1);  // the partial of the empty upload was moved

  remove_work_folder_leftovers(work_path);

  EXPECT_EQ(names_in(work_path), std::vector<std::string>{".owner-v1"});
  for (const auto& row : rows) {
    const bool left = row.after != After::removed && !row.removed;
    EXPECT_EQ(exists_no_follow(folder.at("inbox/" + row.name)), left) << row.name;
  }
  EXPECT_EQ(read_whole_file(folder.at("inbox/received (000000000003).jpg")), "data");
  EXPECT_TRUE(exists_no_follow(folder.at("empty.txt")));
}

// The listing reads a small folder's names in one batch; entries removed
// after that are named but no longer there to be measured.
TEST(InboxCount, AnEntryGoneBeforeItIsMeasuredIsSkipped) {
  TempFolder folder;
  std::string inbox = folder.make_folder("inbox");
  std::vector<std::string> names{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
  for (const auto& name : names) folder.write_file("inbox/" + name, "0123456789");
  auto listing = platform::DirectoryListing::open(inbox);
  ASSERT_TRUE(listing);
  auto first = listing->next_name();
  ASSERT_TRUE(first && *first);
  std::erase(names, **first);
  std::filesystem::remove(folder.at("inbox/" + names[0]));
  std::filesystem::remove(folder.at("inbox/" + names[1]));
  EXPECT_EQ(count_listed_entries(*listing), (InboxCount{20, 2}));
}

TEST(InboxCount, AnEntryThatCannotBeMeasuredFailsTheCount) {
  TempFolder folder;
  std::string inbox = folder.make_folder("inbox");
  folder.write_file("inbox/a.txt", "0123456789");
  // Readable but not searchable: the names can be listed, not measured.
  std::filesystem::permissions(inbox, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto counted = without_permission_override([&] { return count_inbox_entries(inbox); });
  std::filesystem::permissions(inbox, std::filesystem::perms::owner_all);
  ASSERT_TRUE(counted) << "the capabilities could not be dropped";
  ASSERT_FALSE(*counted);
  EXPECT_TRUE(counted->error().starts_with(texts::kInboxEntryUnmeasured)) << counted->error();
}

}  // namespace
}  // namespace mirn::shares
