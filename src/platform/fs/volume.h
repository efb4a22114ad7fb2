#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace mirn::platform {

// Bytes that an unprivileged writer may still use on the volume of `path`.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> free_space_bytes(std::string_view path);

struct MountInfo {
  std::string mount_point;
  std::string file_system_type;
  std::string source;
};

// The mount that holds the canonical `path`, from /proc/self/mountinfo.
[[nodiscard]] std::expected<MountInfo, std::error_code> mount_containing(std::string_view path);

// The same search over a given mountinfo text: the longest mount point that
// contains the path, the later line winning where mounts are stacked.
[[nodiscard]] std::expected<MountInfo, std::error_code> find_mount_in(std::string_view mountinfo,
                                                                      std::string_view path);

// What kind of drive a file-system type stands for.
enum class VolumeKind { local_disk, ram_disk, network, optical, unknown };
VolumeKind classify_file_system(std::string_view file_system_type);

// True for "/" and for every folder whose device differs from its parent's:
// the root of a volume, which counts as a whole drive.
[[nodiscard]] std::expected<bool, std::error_code> is_volume_root(std::string_view canonical_folder);

}  // namespace mirn::platform
