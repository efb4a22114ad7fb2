#include "platform/fs/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/error.h"
#include "platform/fs/path.h"

namespace mirn::platform {

std::expected<FolderCreation, std::error_code> create_private_folder(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  if (::mkdir(system_path->c_str(), 0700) == 0) return FolderCreation::created;
  if (errno == EEXIST) return FolderCreation::already_there;
  return std::unexpected(last_system_error());
}

std::expected<void, std::error_code> remove_file(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  if (::unlinkat(AT_FDCWD, system_path->c_str(), 0) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> remove_empty_folder(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  if (::unlinkat(AT_FDCWD, system_path->c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace mirn::platform
