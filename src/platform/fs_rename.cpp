#include "platform/fs_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_error.h"
#include "platform/fs_path.h"
#include "platform/fs_unique_fd.h"

namespace mirn::platform {
namespace {

bool flag_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

[[nodiscard]] std::expected<void, std::error_code> sync_both_folders(std::string_view from, std::string_view to) {
  auto from_folder = parent_path(from).value_or(".");
  auto to_folder = parent_path(to).value_or(".");
  if (auto synced = sync_folder(to_folder); !synced) return synced;
  if (path_equals(from_folder, to_folder)) return {};
  return sync_folder(from_folder);
}

}  // namespace

std::expected<void, std::error_code> rename_no_replace(std::string_view from, std::string_view to) {
  auto source = to_system_path(from);
  auto target = to_system_path(to);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0) {
    if (!flag_refused(errno)) return std::unexpected(last_system_error());
    return link_then_unlink(from, to);
  }
  return sync_both_folders(from, to);
}

std::expected<void, std::error_code> rename_replacing(std::string_view from, std::string_view to) {
  auto source = to_system_path(from);
  auto target = to_system_path(to);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (::renameat(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str()) != 0) {
    return std::unexpected(last_system_error());
  }
  return sync_both_folders(from, to);
}

std::expected<void, std::error_code> link_then_unlink(std::string_view from, std::string_view to) {
  auto source = to_system_path(from);
  auto target = to_system_path(to);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  if (::linkat(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), 0) != 0) {
    return std::unexpected(last_system_error());
  }
  if (::unlinkat(AT_FDCWD, source->c_str(), 0) != 0) {
    auto error = last_system_error();
    ::unlinkat(AT_FDCWD, target->c_str(), 0);  // leave the file under its old name only
    return std::unexpected(error);
  }
  return sync_both_folders(from, to);
}

std::expected<void, std::error_code> sync_folder(std::string_view path) {
  auto folder = to_system_path(path);
  if (!folder) return std::unexpected(folder.error());
  UniqueFd fd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace mirn::platform
