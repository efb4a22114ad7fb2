#include "platform/fs/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/canonical.h"
#include "platform/fs/error.h"
#include "platform/fs/path.h"
#include "platform/fs/rename.h"

namespace mirn::platform {
namespace {

[[nodiscard]] std::expected<std::unique_ptr<OpenFile>, std::error_code> failure(std::error_code error) {
  return std::unexpected(error);
}

}  // namespace

std::error_code not_a_regular_file() { return std::make_error_code(std::errc::invalid_argument); }

OpenFile::OpenFile(UniqueFd fd, std::string path, const EntryInfo& identity)
    : fd_(std::move(fd)), device_(identity.device), inode_(identity.inode), path_(std::move(path)) {}

std::expected<std::unique_ptr<OpenFile>, std::error_code> OpenFile::create_new(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return failure(system_path.error());
  UniqueFd fd(::open(system_path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return failure(last_system_error());
  auto info = entry_info_of(fd.get());
  if (!info) return failure(info.error());
  return std::unique_ptr<OpenFile>(new OpenFile(std::move(fd), std::move(*system_path), *info));
}

std::expected<std::unique_ptr<OpenFile>, std::error_code> OpenFile::create_new_in(int folder, std::string_view name,
                                                                                  std::string_view known_as) {
  auto system_name = to_system_name(name);
  if (!system_name) return failure(system_name.error());
  UniqueFd fd(::openat(folder, system_name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return failure(last_system_error());
  auto info = entry_info_of(fd.get());
  if (!info) return failure(info.error());
  return std::unique_ptr<OpenFile>(new OpenFile(std::move(fd), std::string(known_as), *info));
}

std::expected<std::unique_ptr<OpenFile>, std::error_code> OpenFile::open_regular_for_reading(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return failure(system_path.error());
  // Opening a device or a pipe for reading can have side effects of its
  // own, so the type is judged through a descriptor that opens nothing.
  UniqueFd located(::open(system_path->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!located.valid()) return failure(last_system_error());
  auto located_info = entry_info_of(located.get());
  if (!located_info) return failure(located_info.error());
  if (!located_info->is_regular()) return failure(not_a_regular_file());

  // The descriptor's own link reopens the very object that was judged, even
  // when the path meanwhile names something else.
  const std::string self = "/proc/self/fd/" + std::to_string(located.get());
  UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failure(last_system_error());
  auto info = entry_info_of(fd.get());
  if (!info) return failure(info.error());
  if (!info->is_regular() || !info->same_file(*located_info)) return failure(not_a_regular_file());
  return std::unique_ptr<OpenFile>(new OpenFile(std::move(fd), std::move(*system_path), *info));
}

std::expected<std::size_t, std::error_code> OpenFile::read_at(std::uint64_t offset, std::span<std::byte> into) const {
  for (;;) {
    ssize_t got = ::pread(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<void, std::error_code> OpenFile::write_all_at(std::uint64_t offset,
                                                            std::span<const std::byte> bytes) const {
  while (!bytes.empty()) {
    ssize_t put = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (put == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return {};
}

std::expected<void, std::error_code> OpenFile::sync() const {
  if (::fsync(fd_.get()) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> OpenFile::sync_data() const {
  if (::fdatasync(fd_.get()) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> OpenFile::start_write_back(std::uint64_t offset, std::uint64_t length) const {
  if (::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) != 0)
    return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> OpenFile::truncate(std::uint64_t size) const {
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<EntryInfo, std::error_code> OpenFile::info() const { return entry_info_of(fd_.get()); }

std::expected<void, std::error_code> OpenFile::set_mode(std::uint32_t mode) const {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_system_error());
  return {};
}

std::string OpenFile::path() const {
  std::lock_guard lock(location_lock_);
  return path_;
}

bool OpenFile::names_this_file(const std::string& path) const {
  auto named = entry_info_no_follow(path);
  return named && named->device == device_ && named->inode == inode_;
}

bool OpenFile::names_this_file_at(int folder, std::string_view name) const {
  auto named = entry_info_at(folder, name);
  return named && named->device == device_ && named->inode == inode_;
}

// The name under which the file lies in `folder`: the last name of the
// remembered path, else that of the path the kernel reports for the
// descriptor (the file was renamed by someone else).
std::expected<std::string, std::error_code> OpenFile::name_in_folder(int folder) const {
  if (unlinked_) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::string remembered(path_file_name(path_));
  if (names_this_file_at(folder, remembered)) return remembered;
  auto now_at = final_path_of(fd_.get());
  if (!now_at) return std::unexpected(now_at.error());
  std::string reported(path_file_name(*now_at));
  if (!names_this_file_at(folder, reported)) return std::unexpected(std::error_code(ESTALE, std::system_category()));
  return reported;
}

// The remembered path when it still names this file; else the path the
// kernel reports for the descriptor, when that names it (the file was moved
// by someone else).
std::expected<void, std::error_code> OpenFile::locate() {
  if (unlinked_) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (names_this_file(path_)) return {};
  auto now_at = final_path_of(fd_.get());
  if (!now_at) return std::unexpected(now_at.error());
  if (!names_this_file(*now_at)) return std::unexpected(std::error_code(ESTALE, std::system_category()));
  path_ = std::move(*now_at);
  return {};
}

std::expected<void, std::error_code> OpenFile::rename_no_replace(std::string_view target) {
  std::lock_guard lock(location_lock_);
  if (auto located = locate(); !located) return located;
  auto moved = platform::rename_no_replace(path_, target);
  if (!moved) {
    // The flush of the folders may fail after the move itself succeeded.
    if (names_this_file(std::string(target))) path_ = std::string(target);
    return moved;
  }
  path_ = std::string(target);
  return {};
}

std::expected<void, std::error_code> OpenFile::move_between_folders(int from_folder, int to_folder,
                                                                    std::string_view to_name, std::string_view known_as,
                                                                    ReservationRecord* record) {
  std::lock_guard lock(location_lock_);
  auto name = name_in_folder(from_folder);
  if (!name) return std::unexpected(name.error());
  auto moved = platform::rename_no_replace_at(from_folder, *name, to_folder, to_name, {}, record);
  // The flush of the folders may fail after the move itself succeeded.
  if (moved || names_this_file_at(to_folder, to_name)) path_ = std::string(known_as);
  return moved;
}

std::expected<void, std::error_code> OpenFile::rename_replacing(std::string_view target) {
  std::lock_guard lock(location_lock_);
  if (auto located = locate(); !located) return located;
  auto moved = platform::rename_replacing(path_, target);
  if (!moved) {
    if (names_this_file(std::string(target))) path_ = std::string(target);
    return moved;
  }
  path_ = std::string(target);
  return {};
}

std::expected<void, std::error_code> OpenFile::unlink() {
  std::lock_guard lock(location_lock_);
  if (auto located = locate(); !located) return located;
  if (::unlinkat(AT_FDCWD, path_.c_str(), 0) != 0) return std::unexpected(last_system_error());
  unlinked_ = true;
  return sync_folder(parent_path(path_).value_or("."));
}

}  // namespace mirn::platform
