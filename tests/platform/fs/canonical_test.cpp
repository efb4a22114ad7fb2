#include "platform/fs/canonical.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"
#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

using testing::TempFolder;

TEST(FsCanonical, FollowsLinksAndDropsDotSegments) {
  TempFolder folder;
  folder.make_folder("real/sub");
  folder.make_link("link", folder.at("real"));
  EXPECT_EQ(canonical_path(folder.at("link/sub")), folder.at("real/sub"));
  EXPECT_EQ(canonical_path(folder.at("real/./sub/..")), folder.at("real"));
  EXPECT_FALSE(canonical_path(folder.at("missing")));
}

TEST(FsCanonical, FinalPathFollowsARenameAndFailsAfterDeletion) {
  TempFolder folder;
  folder.write_file("a.txt", "x");
  UniqueFd fd(::open(folder.at("a.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(std::rename(folder.at("a.txt").c_str(), folder.at("b.txt").c_str()), 0);
  EXPECT_EQ(final_path_of(fd.get()), folder.at("b.txt"));
  ASSERT_EQ(::unlink(folder.at("b.txt").c_str()), 0);
  EXPECT_FALSE(final_path_of(fd.get()));
}

TEST(FsCanonical, PipeHasNoFinalPath) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  EXPECT_FALSE(final_path_of(read_end.get()));
}

}  // namespace
}  // namespace mirn::platform
