#pragma once

// Drives of the kinds users plug in, mounted through their FUSE drivers:
// NTFS through ntfs-3g, exFAT through exfat-fuse, FAT32 through fusefat, each
// from an image on a loop device (type fuseblk, as a real stick or disk).
// Beside them an encrypting folder through encfs, whose names are shorter
// than 255 bytes (it holds 175), as on other encrypting drives.
// Root only; everything lives in a mount namespace of the test's own.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace mirn::testing {

enum class DriveKind { ntfs, exfat, fat32, encfs };

std::string_view drive_kind_name(DriveKind kind);
inline void PrintTo(DriveKind kind, std::ostream* out) { *out << drive_kind_name(kind); }

// Why drives of `kind` cannot be mounted here (not root, no FUSE, a missing
// driver or tool), or none when they can.
std::optional<std::string> drive_unavailable(DriveKind kind);

// Moves the calling thread, and with it every thread and child it starts
// afterwards, into a mount namespace of its own whose mounts reach no other
// namespace. Call it before the test starts a thread. Entering it again in
// the same thread is harmless.
[[nodiscard]] std::expected<void, std::string> enter_private_mount_namespace();

// One mounted drive. Nothing outlives the test, even one that dies: the
// image file is removed once the loop device holds it, the loop device
// clears itself when the mount and the test let it go, and the driver runs in the
// foreground under a guardian child that unmounts the drive and ends the
// driver once the test has ended, and then ends the namespace with itself.
class FuseDrive {
 public:
  // Makes an image of `size` bytes in `scratch_folder` and mounts it at
  // `mount_point` (an empty folder), in the caller's mount namespace.
  [[nodiscard]] static std::expected<std::unique_ptr<FuseDrive>, std::string> mount(DriveKind kind,
                                                                                    const std::string& scratch_folder,
                                                                                    const std::string& mount_point,
                                                                                    std::uint64_t size);
  FuseDrive(const FuseDrive&) = delete;
  FuseDrive& operator=(const FuseDrive&) = delete;
  ~FuseDrive();

  const std::string& mount_point() const { return mount_point_; }

  // Unmounts, waits for the driver to end and the loop device to clear;
  // says what stayed behind. The destructor does the same when a test did
  // not.
  [[nodiscard]] std::expected<void, std::string> unmount();

  // What the driver printed last.
  std::string driver_log() const;

  // Ends the driver with SIGKILL, as a crash would, and waits until its
  // mount is gone from the mount point. Files still open on it fail from
  // then on; the drive keeps what the driver had written.
  [[nodiscard]] std::expected<void, std::string> kill_driver();

  // Mounts the same drive again with a new driver, after `kill_driver`.
  // Close every file and folder of the killed mount first: the kernel
  // holds the device for it until the last one closes.
  [[nodiscard]] std::expected<void, std::string> mount_again();

 private:
  FuseDrive(DriveKind kind, std::string mount_point, std::string scratch_folder, std::string loop_device,
            platform::UniqueFd loop);
  [[nodiscard]] std::expected<void, std::string> start_driver();

  DriveKind kind_;
  std::string mount_point_;
  std::string scratch_folder_;
  std::string loop_device_;
  std::string log_;
  // Holds the loop device through a driver's death; the device clears once
  // this and the mount let it go.
  platform::UniqueFd loop_;
  pid_t guardian_ = -1;
  platform::UniqueFd life_line_;  // the guardian's: its end is the test's
  bool mounted_ = false;
};

}  // namespace mirn::testing
