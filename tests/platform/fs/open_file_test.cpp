#include "platform/fs/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/fs/rename.h"
#include "platform/fs/temp_folder.h"

namespace mirn::platform {
namespace {

using testing::exists_no_follow;
using testing::read_whole_file;
using testing::TempFolder;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST(FsOpenFile, CreatesOnlyNewPrivateFiles) {
  TempFolder folder;
  auto file = OpenFile::create_new(folder.at("a.part"));
  ASSERT_TRUE(file);
  struct stat info {};
  ASSERT_EQ(::stat(folder.at("a.part").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(OpenFile::create_new(folder.at("a.part")).error(), std::errc::file_exists);
  folder.make_link("dangling", folder.at("nowhere"));
  EXPECT_FALSE(OpenFile::create_new(folder.at("dangling")));
  EXPECT_FALSE(exists_no_follow(folder.at("nowhere")));
}

TEST(FsOpenFile, WritesAndReadsAtExactOffsets) {
  TempFolder folder;
  auto file = OpenFile::create_new(folder.at("a.part"));
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write_all_at(4, bytes_of("5678")));
  ASSERT_TRUE((*file)->write_all_at(0, bytes_of("1234")));
  ASSERT_TRUE((*file)->sync());
  EXPECT_EQ(read_whole_file(folder.at("a.part")), "12345678");

  std::byte buffer[16];
  auto got = (*file)->read_at(6, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), *got), "78");
  EXPECT_EQ((*file)->read_at(8, buffer), 0u);

  ASSERT_TRUE((*file)->truncate(3));
  EXPECT_EQ((*file)->info()->size, 3u);
}

TEST(FsOpenFile, RenameNeverReplacesAndFollowsTheFile) {
  TempFolder folder;
  folder.make_folder("inbox");
  folder.write_file("inbox/taken.txt", "old");
  auto file = OpenFile::create_new(folder.at("a.part"));
  ASSERT_TRUE(file);

  EXPECT_EQ((*file)->rename_no_replace(folder.at("inbox/taken.txt")).error(), std::errc::file_exists);
  EXPECT_EQ(read_whole_file(folder.at("inbox/taken.txt")), "old");
  EXPECT_EQ((*file)->path(), folder.at("a.part"));

  ASSERT_TRUE((*file)->rename_no_replace(folder.at("inbox/new.txt")));
  EXPECT_EQ((*file)->path(), folder.at("inbox/new.txt"));
  EXPECT_FALSE(exists_no_follow(folder.at("a.part")));

  ASSERT_TRUE((*file)->unlink());
  EXPECT_FALSE(exists_no_follow(folder.at("inbox/new.txt")));
  EXPECT_FALSE((*file)->unlink());
}

TEST(FsOpenFile, ActsOnTheFileItselfWhenItsOldPathNamesAnotherFile) {
  TempFolder folder;
  auto file = OpenFile::create_new(folder.at("a.part"));
  ASSERT_TRUE(file);
  ASSERT_EQ(std::rename(folder.at("a.part").c_str(), folder.at("moved.part").c_str()), 0);
  folder.write_file("a.part", "someone else's");

  ASSERT_TRUE((*file)->rename_no_replace(folder.at("final.txt")));
  EXPECT_EQ(read_whole_file(folder.at("a.part")), "someone else's");
  EXPECT_FALSE(exists_no_follow(folder.at("moved.part")));

  ASSERT_EQ(std::rename(folder.at("final.txt").c_str(), folder.at("elsewhere.txt").c_str()), 0);
  folder.write_file("final.txt", "another one");
  ASSERT_TRUE((*file)->unlink());
  EXPECT_FALSE(exists_no_follow(folder.at("elsewhere.txt")));
  EXPECT_EQ(read_whole_file(folder.at("final.txt")), "another one");
}

UniqueFd open_folder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The folders are the ones opened, whatever their paths name meanwhile.
TEST(FsOpenFile, MovesBetweenOpenFoldersWhereverTheyLieNow) {
  TempFolder folder;
  folder.make_folder("inbox/work");
  folder.make_folder("decoy");
  folder.write_file("inbox/taken.txt", "old");
  const UniqueFd inbox = open_folder(folder.at("inbox"));
  const UniqueFd work = open_folder(folder.at("inbox/work"));
  ASSERT_TRUE(inbox.valid() && work.valid());
  auto file = OpenFile::create_new(folder.at("inbox/work/a.part"));
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write_all_at(0, bytes_of("data")));

  EXPECT_EQ((*file)->move_between_folders(work.get(), inbox.get(), "taken.txt", "unused").error(),
            std::errc::file_exists);
  EXPECT_EQ(read_whole_file(folder.at("inbox/taken.txt")), "old");
  EXPECT_EQ((*file)->move_between_folders(work.get(), inbox.get(), "sub/x.txt", "unused").error(),
            std::errc::invalid_argument);
  EXPECT_EQ((*file)->path(), folder.at("inbox/work/a.part"));

  ASSERT_EQ(std::rename(folder.at("inbox").c_str(), folder.at("moved").c_str()), 0);
  folder.make_link("inbox", folder.at("decoy"));
  ASSERT_TRUE((*file)->move_between_folders(work.get(), inbox.get(), "new.txt", folder.at("inbox/new.txt")));
  EXPECT_EQ(read_whole_file(folder.at("moved/new.txt")), "data");
  EXPECT_FALSE(exists_no_follow(folder.at("decoy/new.txt")));
  EXPECT_FALSE(exists_no_follow(folder.at("moved/work/a.part")));
  EXPECT_EQ((*file)->path(), folder.at("inbox/new.txt"));

  // It is no longer in the work folder; nothing there is moved in its place.
  folder.write_file("moved/work/new.txt", "someone else's");
  EXPECT_FALSE((*file)->move_between_folders(work.get(), inbox.get(), "other.txt", "unused"));
  EXPECT_FALSE(exists_no_follow(folder.at("moved/other.txt")));

  ASSERT_TRUE((*file)->move_between_folders(inbox.get(), work.get(), "a.part", folder.at("moved/work/a.part")));
  EXPECT_EQ(read_whole_file(folder.at("moved/work/a.part")), "data");
  EXPECT_EQ(read_whole_file(folder.at("moved/work/new.txt")), "someone else's");
}

TEST(FsOpenFile, LinkThenUnlinkFallbackMovesWithoutReplacing) {
  TempFolder folder;
  folder.write_file("from", "data");
  folder.write_file("taken", "old");
  EXPECT_EQ(link_then_unlink(folder.at("from"), folder.at("taken")).error(), std::errc::file_exists);
  EXPECT_EQ(read_whole_file(folder.at("taken")), "old");
  ASSERT_TRUE(link_then_unlink(folder.at("from"), folder.at("to")));
  EXPECT_EQ(read_whole_file(folder.at("to")), "data");
  EXPECT_FALSE(exists_no_follow(folder.at("from")));
}

TEST(FsOpenFile, ReadingOpensRegularFilesOnly) {
  TempFolder folder;
  folder.write_file("plain.txt", "hello");
  folder.make_folder("dir");
  folder.make_link("link.txt", folder.at("plain.txt"));
  ASSERT_EQ(::mkfifo(folder.at("pipe").c_str(), 0600), 0);

  auto plain = OpenFile::open_regular_for_reading(folder.at("plain.txt"));
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->info()->size, 5u);
  // A pipe without a writer would block a plain open forever.
  EXPECT_EQ(OpenFile::open_regular_for_reading(folder.at("pipe")).error(), not_a_regular_file());
  EXPECT_FALSE(OpenFile::open_regular_for_reading(folder.at("dir")));
  EXPECT_FALSE(OpenFile::open_regular_for_reading(folder.at("link.txt")));
  EXPECT_FALSE(OpenFile::open_regular_for_reading("/dev/null"));
}

}  // namespace
}  // namespace mirn::platform
