#include "platform/fs_known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mirn::platform {
namespace {

TEST(FsKnownFolders, SplitsSearchPathsAtColons) {
  EXPECT_EQ(split_path_list("/usr/bin::/opt/x/bin:"), (std::vector<std::string>{"/usr/bin", "/opt/x/bin"}));
  EXPECT_TRUE(split_path_list("").empty());
}

TEST(FsKnownFolders, AutostartFollowsXdgConfigHomeElseHome) {
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(known_folder_location(KnownFolder::user_autostart), "/home/someone/.config/autostart");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(known_folder_location(KnownFolder::user_autostart), "/cfg/autostart");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(known_folder_location(KnownFolder::common_autostart), "/etc/xdg/autostart");
}

TEST(FsKnownFolders, UserProfilePrefersUserprofile) {
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(user_profile_folder(), "/home/someone");
  ::setenv("USERPROFILE", "/profiles/me", 1);
  EXPECT_EQ(user_profile_folder(), "/profiles/me");
  ::unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace mirn::platform
