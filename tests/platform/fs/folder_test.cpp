#include "platform/fs/folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"

namespace mirn::platform {
namespace {

using testing::exists_no_follow;
using testing::TempFolder;

TEST(FsFolder, CreatesOneLevelAndTellsWhetherItWasNew) {
  TempFolder folder;
  EXPECT_EQ(create_private_folder(folder.at("work")), FolderCreation::created);
  struct stat info {};
  ASSERT_EQ(::stat(folder.at("work").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(create_private_folder(folder.at("work")), FolderCreation::already_there);
  EXPECT_EQ(create_private_folder(folder.at("a/b")).error(), std::errc::no_such_file_or_directory);
}

TEST(FsFolder, RemovesFilesAndEmptyFoldersButNotWhatALinkPointsTo) {
  TempFolder folder;
  folder.make_folder("work");
  folder.write_file("work/marker", "m");
  folder.write_file("target", "t");
  folder.make_link("link", folder.at("target"));

  EXPECT_FALSE(remove_empty_folder(folder.at("work")));
  ASSERT_TRUE(remove_file(folder.at("work/marker")));
  ASSERT_TRUE(remove_empty_folder(folder.at("work")));
  EXPECT_FALSE(exists_no_follow(folder.at("work")));

  ASSERT_TRUE(remove_file(folder.at("link")));
  EXPECT_TRUE(exists_no_follow(folder.at("target")));
}

}  // namespace
}  // namespace mirn::platform
