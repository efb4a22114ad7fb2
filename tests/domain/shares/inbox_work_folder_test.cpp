#include "domain/shares/inbox_work_folder.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/shares/share_texts.h"
#include "platform/fs/temp_folder.h"

namespace mirn::shares {
namespace {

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
  folder.write_file("ok/.mirn/.owner-v1", owner_marker_content);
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
  folder.write_file("real/.mirn/.owner-v1", owner_marker_content);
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

TEST(LeftoverPartials, OnlyRegularPartFilesOfTheWorkFolderGo) {
  TempFolder folder;
  folder.make_folder("inbox/.mirn");
  folder.write_file("inbox/.mirn/.owner-v1", owner_marker_content);
  folder.write_file("inbox/.mirn/1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b.part", std::string(100, 'p'));
  folder.write_file("inbox/.mirn/second.part", "");
  folder.write_file("inbox/.mirn/.part", "");
  folder.write_file("inbox/.mirn/notes.txt", "n");
  folder.make_folder("inbox/.mirn/folder.part");
  folder.write_file("elsewhere.part", "kept");
  folder.make_link("inbox/.mirn/link.part", folder.at("elsewhere.part"));
  EXPECT_EQ(remove_leftover_partial_files(folder.at("inbox/.mirn")), 2u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.at("inbox/.mirn"))) {
    left.push_back(entry.path().filename());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".owner-v1", ".part", "folder.part", "link.part", "notes.txt"}));
  EXPECT_TRUE(std::filesystem::exists(folder.at("elsewhere.part")));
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
