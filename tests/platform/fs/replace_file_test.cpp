#include "platform/fs/replace_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/file_mode.h"
#include "platform/fs/open_file.h"
#include "platform/fs/temp_folder.h"

namespace mirn::platform {
namespace {

using testing::read_whole_file;
using testing::TempFolder;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

std::uint32_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Files of this process may grow to `bytes` only while it lives; a longer write fails (EFBIG) instead of
// raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited{bytes, saved_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

TEST(FsReplaceFile, NewFileGetsTheBytesAndTheModeOfANewFile) {
  TempFolder folder;
  ASSERT_TRUE(replace_file_contents(folder.at("neu.json"), bytes_of("{\"a\": 1}")));
  EXPECT_EQ(read_whole_file(folder.at("neu.json")), "{\"a\": 1}");
  EXPECT_EQ(mode_of(folder.at("neu.json")), *new_file_mode());
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"neu.json"});
}

TEST(FsReplaceFile, ExistingFileIsReplacedWholeAndKeepsItsMode) {
  TempFolder folder;
  const std::string file = folder.write_file("alt.json", std::string(5000, '~'));
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(replace_file_contents(file, bytes_of("kurz")));
  EXPECT_EQ(read_whole_file(file), "kurz");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"alt.json"});
}

TEST(FsReplaceFile, ALinkLeadsToTheFileThatIsReplaced) {
  TempFolder folder;
  folder.make_folder("echt");
  const std::string target = folder.write_file("echt/ziel.json", "alt");
  const std::string link = folder.make_link("verweis.json", target);
  ASSERT_TRUE(replace_file_contents(link, bytes_of("neu")));
  EXPECT_EQ(read_whole_file(target), "neu");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(names_in(folder.at("echt")), std::vector<std::string>{"ziel.json"});
}

TEST(FsReplaceFile, AnythingButARegularFileIsRefusedUnopened) {
  struct Case {
    const char* what;
    std::string (*make)(const TempFolder& folder);
  };
  const Case cases[] = {
      {"a folder", [](const TempFolder& folder) { return folder.make_folder("ziel"); }},
      // Opened for writing, a named pipe without a reader would block for good.
      {"a named pipe",
       [](const TempFolder& folder) {
         EXPECT_EQ(::mkfifo(folder.at("ziel").c_str(), 0600), 0);
         return folder.at("ziel");
       }},
      {"a link to a named pipe",
       [](const TempFolder& folder) {
         EXPECT_EQ(::mkfifo(folder.at("rohr").c_str(), 0600), 0);
         return folder.make_link("ziel", folder.at("rohr"));
       }},
      {"a dangling link", [](const TempFolder& folder) { return folder.make_link("ziel", folder.at("nirgends")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string destination = c.make(folder);
    const auto before = names_in(folder.path());
    auto replaced = replace_file_contents(destination, bytes_of("neu"));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), not_a_regular_file());
    EXPECT_EQ(names_in(folder.path()), before);
  }
}

TEST(FsReplaceFile, AWriteThatFailsMidwayLeavesTheOldFile) {
  TempFolder folder;
  const std::string old_bytes(5000, '~');
  const std::string file = folder.write_file("alt.json", old_bytes);
  std::expected<void, std::error_code> replaced;
  {
    FileSizeLimit limit(64);
    replaced = replace_file_contents(file, bytes_of(std::string(1000, 'n')));
  }
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), std::errc::file_too_large);
  EXPECT_EQ(read_whole_file(file), old_bytes);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"alt.json"});
}

}  // namespace
}  // namespace mirn::platform
