#include "platform/fs/entry_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/fs/error.h"
#include "platform/fs/path.h"

namespace mirn::platform {
namespace {

constexpr unsigned int kWantedFields = STATX_BASIC_STATS | STATX_BTIME;

FileTime to_file_time(const struct statx_timestamp& stamp) {
  return FileTime{std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds{stamp.tv_sec} +
                                                                 std::chrono::nanoseconds{stamp.tv_nsec})};
}

EntryType type_of(std::uint32_t mode) {
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symbolic_link;
  return EntryType::other;
}

EntryInfo from_statx(const struct statx& raw) {
  EntryInfo info;
  info.type = type_of(raw.stx_mode);
  info.size = raw.stx_size;
  info.mode = raw.stx_mode;
  info.device = makedev(raw.stx_dev_major, raw.stx_dev_minor);
  info.inode = raw.stx_ino;
  info.link_count = raw.stx_nlink;
  if ((raw.stx_mask & STATX_BTIME) != 0) info.created = to_file_time(raw.stx_btime);
  info.accessed = to_file_time(raw.stx_atime);
  info.modified = to_file_time(raw.stx_mtime);
  info.changed = to_file_time(raw.stx_ctime);
  return info;
}

[[nodiscard]] std::expected<EntryInfo, std::error_code> run_statx(int dir_fd, const char* path, int flags) {
  struct statx raw {};
  for (;;) {
    if (::statx(dir_fd, path, flags, kWantedFields, &raw) == 0) return from_statx(raw);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

[[nodiscard]] std::expected<EntryInfo, std::error_code> info_at_path(int dir_fd, std::string_view path, int flags) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  return run_statx(dir_fd, system_path->c_str(), flags);
}

}  // namespace

std::expected<EntryInfo, std::error_code> entry_info_no_follow(std::string_view path) {
  return info_at_path(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
}

std::expected<EntryInfo, std::error_code> entry_info_follow(std::string_view path) {
  return info_at_path(AT_FDCWD, path, 0);
}

std::expected<EntryInfo, std::error_code> entry_info_at(int folder_fd, std::string_view name) {
  return info_at_path(folder_fd, name, AT_SYMLINK_NOFOLLOW);
}

std::expected<EntryInfo, std::error_code> entry_info_of(int fd) { return run_statx(fd, "", AT_EMPTY_PATH); }

}  // namespace mirn::platform
