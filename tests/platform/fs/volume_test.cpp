#include "platform/fs/volume.h"

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"

namespace mirn::platform {
namespace {

constexpr std::string_view kSampleMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:25 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
    "31 22 0:26 / /mnt/nas rw - nfs4 server:/export rw\n"
    "32 31 0:27 / /mnt/nas rw - tmpfs tmpfs rw\n"
    "garbage line\n";

TEST(FsVolume, FindsTheInnermostMountAndTheLaterOfStackedOnes) {
  auto root = find_mount_in(kSampleMountinfo, "/home/user");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mount_point, "/");
  EXPECT_EQ(root->file_system_type, "ext4");

  auto usb = find_mount_in(kSampleMountinfo, "/media/usb stick/photos");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->mount_point, "/media/usb stick");
  EXPECT_EQ(usb->file_system_type, "vfat");

  auto stacked = find_mount_in(kSampleMountinfo, "/mnt/nas/x");
  ASSERT_TRUE(stacked);
  EXPECT_EQ(stacked->file_system_type, "tmpfs");

  EXPECT_EQ(find_mount_in(kSampleMountinfo, "/media/usb/x")->mount_point, "/");
}

TEST(FsVolume, ClassifiesFileSystemTypes) {
  struct Case {
    std::string_view type;
    VolumeKind kind;
  };
  const Case cases[] = {{"ext4", VolumeKind::local_disk},       {"vfat", VolumeKind::local_disk},
                        {"tmpfs", VolumeKind::ram_disk},        {"ramfs", VolumeKind::ram_disk},
                        {"nfs4", VolumeKind::network},          {"cifs", VolumeKind::network},
                        {"fuse.sshfs", VolumeKind::network},    {"iso9660", VolumeKind::optical},
                        {"fuse.whatever", VolumeKind::unknown}, {"", VolumeKind::unknown}};
  for (const auto& c : cases) EXPECT_EQ(classify_file_system(c.type), c.kind) << c.type;
}

TEST(FsVolume, RealMountsAndVolumeRoots) {
  testing::TempFolder folder;
  auto mount = mount_containing(folder.path());
  ASSERT_TRUE(mount);
  EXPECT_TRUE(folder.path().starts_with(mount->mount_point));

  EXPECT_EQ(is_volume_root("/"), true);
  EXPECT_EQ(is_volume_root("/proc"), true);
  EXPECT_EQ(is_volume_root(folder.path()), false);
  EXPECT_FALSE(is_volume_root(folder.at("missing")));

  auto free = free_space_bytes(folder.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
}

}  // namespace
}  // namespace mirn::platform
