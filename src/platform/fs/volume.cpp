#include "platform/fs/volume.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>
#include <vector>

#include "platform/fs/entry_info.h"
#include "platform/fs/error.h"
#include "platform/fs/path.h"

namespace mirn::platform {
namespace {

constexpr std::string_view kLocalDiskTypes[] = {"ext2",    "ext3",     "ext4",     "xfs",     "btrfs",   "f2fs",
                                                "jfs",     "reiserfs", "bcachefs", "nilfs2",  "zfs",     "vfat",
                                                "msdos",   "exfat",    "ntfs",     "ntfs3",   "fuseblk", "hfs",
                                                "hfsplus", "ufs",      "minix",    "overlay", "ecryptfs"};
constexpr std::string_view kRamDiskTypes[] = {"tmpfs", "ramfs"};
constexpr std::string_view kNetworkTypes[] = {
    "nfs",      "nfs4",     "cifs",   "smb3", "smbfs", "ncpfs",      "afs",         "ceph",           "glusterfs",
    "9p",       "virtiofs", "lustre", "gpfs", "davfs", "fuse.sshfs", "fuse.davfs2", "fuse.glusterfs", "fuse.rclone",
    "fuse.s3fs"};
constexpr std::string_view kOpticalTypes[] = {"iso9660", "udf"};

bool listed(std::span<const std::string_view> types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// mountinfo writes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape_octal(std::string_view field) {
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    bool escape = field[i] == '\\' && field.size() - i >= 4 && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
                  is_octal(field[i + 3]);
    if (!escape) {
      out += field[i];
      continue;
    }
    out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
    i += 3;
  }
  return out;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  for (std::string field; stream >> field;) fields.push_back(field);
  return fields;
}

// Fields: id, parent, major:minor, root, mount point, options, optional
// fields, "-", type, source, super options.
std::optional<MountInfo> parse_mount_line(const std::string& line) {
  auto fields = split_fields(line);
  auto separator = std::find(fields.begin(), fields.end(), "-");
  if (fields.size() < 6 || separator == fields.end() || std::distance(separator, fields.end()) < 3) {
    return std::nullopt;
  }
  return MountInfo{unescape_octal(fields[4]), unescape_octal(*(separator + 1)), unescape_octal(*(separator + 2))};
}

}  // namespace

std::expected<std::uint64_t, std::error_code> free_space_bytes(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  struct statvfs stats {};
  if (::statvfs(system_path->c_str(), &stats) != 0) return std::unexpected(last_system_error());
  std::uint64_t blocks = stats.f_bavail;
  std::uint64_t block_size = stats.f_frsize;
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

std::expected<MountInfo, std::error_code> find_mount_in(std::string_view mountinfo, std::string_view path) {
  std::optional<MountInfo> best;
  std::size_t best_depth = 0;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    auto mount = parse_mount_line(line);
    if (!mount || !path_inside(path, mount->mount_point)) continue;
    std::size_t depth = path_components(mount->mount_point).size();
    if (best && depth < best_depth) continue;
    best_depth = depth;
    best = std::move(mount);
  }
  if (!best) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return *best;
}

std::expected<MountInfo, std::error_code> mount_containing(std::string_view path) {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::ostringstream text;
  text << file.rdbuf();
  return find_mount_in(text.str(), path);
}

VolumeKind classify_file_system(std::string_view type) {
  if (listed(kLocalDiskTypes, type)) return VolumeKind::local_disk;
  if (listed(kRamDiskTypes, type)) return VolumeKind::ram_disk;
  if (listed(kNetworkTypes, type)) return VolumeKind::network;
  if (listed(kOpticalTypes, type)) return VolumeKind::optical;
  return VolumeKind::unknown;
}

std::expected<bool, std::error_code> is_volume_root(std::string_view canonical_folder) {
  auto parent = parent_path(canonical_folder);
  if (!parent) return true;
  auto folder_info = entry_info_no_follow(canonical_folder);
  if (!folder_info) return std::unexpected(folder_info.error());
  auto parent_info = entry_info_no_follow(*parent);
  if (!parent_info) return std::unexpected(parent_info.error());
  return folder_info->device != parent_info->device;
}

}  // namespace mirn::platform
