#include "platform/fs/path.h"

#include <gtest/gtest.h>

namespace mirn::platform {
namespace {

TEST(FsPath, InsideIsComponentWiseAndIncludesEquality) {
  struct Case {
    std::string_view path;
    std::string_view folder;
    bool inside;
  };
  const Case cases[] = {
      {"/srv/share", "/srv/share", true},   {"/srv/share/a/b", "/srv/share", true},
      {"/srv/share2", "/srv/share", false}, {"/srv/share", "/srv/share/a", false},
      {"/srv//share/", "/srv/share", true}, {"/anything", "/", true},
      {"srv/share", "/srv", false},         {"/srv/Share", "/srv/share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  EXPECT_TRUE(path_equals("/a/b/", "/a//b"));
  EXPECT_FALSE(path_equals("/a/b", "a/b"));
}

TEST(FsPath, ParentAndName) {
  EXPECT_EQ(parent_path("/"), std::nullopt);
  EXPECT_EQ(parent_path("/srv"), "/");
  EXPECT_EQ(parent_path("/srv/share/x"), "/srv/share");
  EXPECT_EQ(path_file_name("/srv/share/x"), "x");
  EXPECT_EQ(join_path("/", "srv"), "/srv");
  EXPECT_EQ(join_path("/srv", "x"), "/srv/x");
}

TEST(FsPath, NulByteIsRefusedBeforeAnySystemCall) {
  EXPECT_FALSE(to_system_path(std::string_view("/tmp\0/etc", 9)));
  EXPECT_EQ(to_system_path("/tmp/x"), "/tmp/x");
}

}  // namespace
}  // namespace mirn::platform
