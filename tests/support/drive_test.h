#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"
#include "support/fuse_drive.h"

namespace mirn::testing {

// A test run once on each kind of drive, each mounted afresh for the test
// in a mount namespace of the test's own. Skipped without root, FUSE or the
// drivers. A test lets go of every file and folder it holds on the drive,
// then calls `unmount_drive`, which fails the test when anything stayed.
class DriveTest : public ::testing::TestWithParam<DriveKind> {
 protected:
  // Room for a few uploads beside the disk reserve that uploads keep free.
  static constexpr std::uint64_t drive_bytes = 1280ull * 1024 * 1024;

  void SetUp() override {
    if (auto why = drive_unavailable(GetParam())) GTEST_SKIP() << *why;
    auto entered = enter_private_mount_namespace();
    ASSERT_TRUE(entered) << entered.error();
    auto mounted = FuseDrive::mount(GetParam(), scratch_.path(), scratch_.make_folder("drive"), drive_bytes);
    ASSERT_TRUE(mounted) << mounted.error();
    drive_ = std::move(*mounted);
  }

  void unmount_drive() {
    if (!drive_) return;
    auto unmounted = drive_->unmount();
    EXPECT_TRUE(unmounted) << unmounted.error();
  }

  const std::string& drive_root() const { return drive_->mount_point(); }

  TempFolder scratch_;
  std::unique_ptr<FuseDrive> drive_;
};

inline std::string drive_test_name(const ::testing::TestParamInfo<DriveKind>& info) {
  return std::string(drive_kind_name(info.param));
}

// INSTANTIATE_TEST_SUITE_P(Drives, Suite, kEveryDriveKind, drive_test_name)
inline const auto kEveryDriveKind = ::testing::Values(DriveKind::ntfs, DriveKind::exfat, DriveKind::fat32);

}  // namespace mirn::testing
