#include "platform/fs/append_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"

namespace mirn::platform {
namespace {

using testing::read_whole_file;
using testing::TempFolder;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// Sets the process's umask for the scope of one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(FsAppendFile, CreatesAMissingFileWithTheUmasksMode) {
  TempFolder folder;
  for (const mode_t mask : {022, 077}) {
    ScopedUmask umask(mask);
    const std::string path = folder.at("log-" + std::to_string(mask));
    auto file = open_for_appending(path);
    ASSERT_TRUE(file) << file.error().message();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << mask;
  }
}

// Each append lands at the end as it is now, whoever wrote there last.
TEST(FsAppendFile, EveryAppendGoesToTheEndAlsoAfterAnotherWriter) {
  TempFolder folder;
  const std::string path = folder.write_file("log", "old\n");
  auto first = open_for_appending(path);
  auto second = open_for_appending(path);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(append_all(*first, bytes_of("one\n")));
  ASSERT_TRUE(append_all(*second, bytes_of("two\n")));
  ASSERT_TRUE(append_all(*first, bytes_of("three\n")));
  EXPECT_EQ(read_whole_file(path), "old\none\ntwo\nthree\n");
}

TEST(FsAppendFile, AFinalLinkIsFollowed) {
  TempFolder folder;
  const std::string target = folder.write_file("target", "a");
  const std::string link = folder.make_link("link", target);
  auto file = open_for_appending(link);
  ASSERT_TRUE(file);
  ASSERT_TRUE(append_all(*file, bytes_of("b")));
  EXPECT_EQ(read_whole_file(target), "ab");
}

TEST(FsAppendFile, APathThatCannotBeOpenedIsAnError) {
  TempFolder folder;
  EXPECT_EQ(open_for_appending(folder.at("missing/log")).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(open_for_appending(folder.path()).error(), std::errc::is_a_directory);
  EXPECT_EQ(open_for_appending(folder.at("log") + std::string(1, '\0') + "x").error(), std::errc::invalid_argument);
  EXPECT_FALSE(testing::exists_no_follow(folder.at("log")));
}

// The size limit makes the file refuse what lies beyond it, as a full disk
// does: the first write takes what fits, the next one fails.
TEST(FsAppendFile, AWriteCutShortTellsHowMuchWentOut) {
  TempFolder folder;
  const std::string path = folder.write_file("log", "0123");
  auto file = open_for_appending(path);
  ASSERT_TRUE(file);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_action {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous_action), 0);
  rlimit previous_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  rlimit limit = previous_limit;
  limit.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

  auto appended = append_all(*file, bytes_of("456789abcdef"));
  auto refused = append_all(*file, bytes_of("g"));

  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  ::sigaction(SIGXFSZ, &previous_action, nullptr);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().written, 6u);
  EXPECT_EQ(appended.error().error, std::errc::file_too_large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().written, 0u);
  EXPECT_EQ(read_whole_file(path), "0123456789");
}

TEST(FsAppendFile, ADeviceWithoutRoomTakesNothing) {
  auto file = open_for_appending("/dev/full");
  ASSERT_TRUE(file) << file.error().message();
  auto appended = append_all(*file, bytes_of("line\n"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().written, 0u);
  EXPECT_EQ(appended.error().error, std::errc::no_space_on_device);
}

}  // namespace
}  // namespace mirn::platform
