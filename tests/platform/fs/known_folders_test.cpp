#include "platform/fs/known_folders.h"

#include <gtest/gtest.h>

#include "platform/fs/scoped_environment.h"

namespace mirn::platform {
namespace {

TEST(FsKnownFolders, SplitsSearchPathsAtColons) {
  EXPECT_EQ(split_path_list("/usr/bin::/opt/x/bin:"), (std::vector<std::string>{"/usr/bin", "/opt/x/bin"}));
  EXPECT_TRUE(split_path_list("").empty());
}

TEST(FsKnownFolders, AutostartFollowsXdgConfigHomeElseHome) {
  testing::ScopedEnvironment environment;
  environment.set("HOME", "/home/someone");
  environment.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(known_folder_location(KnownFolder::user_autostart), "/home/someone/.config/autostart");
  environment.set("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(known_folder_location(KnownFolder::user_autostart), "/cfg/autostart");
  EXPECT_EQ(known_folder_location(KnownFolder::common_autostart), "/etc/xdg/autostart");
}

TEST(FsKnownFolders, UserProfilePrefersUserprofile) {
  testing::ScopedEnvironment environment;
  environment.set("HOME", "/home/someone");
  environment.unset("USERPROFILE");
  EXPECT_EQ(user_profile_folder(), "/home/someone");
  environment.set("USERPROFILE", "/profiles/me");
  EXPECT_EQ(user_profile_folder(), "/profiles/me");
}

}  // namespace
}  // namespace mirn::platform
