#include "platform/fs/folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/entry_info.h"
#include "platform/fs/error.h"
#include "platform/fs/listing.h"
#include "platform/fs/path.h"
#include "platform/unique_fd.h"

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

std::expected<void, std::error_code> remove_file_at(int folder, std::string_view name) {
  auto system_name = to_system_name(name);
  if (!system_name) return std::unexpected(system_name.error());
  if (::unlinkat(folder, system_name->c_str(), 0) != 0) return std::unexpected(last_system_error());
  return {};
}

namespace {

std::expected<void, std::error_code> remove_entry_at_level(int folder, const std::string& name, int level);

// The folder `name` inside `parent` only: the kernel refuses a link on the
// way and a mount point, so nothing this opens lies elsewhere.
UniqueFd open_folder_beneath(int parent, const std::string& name) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return UniqueFd(static_cast<int>(::syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how)));
}

std::expected<void, std::error_code> remove_folder_at_level(int parent, const std::string& name, int level) {
  if (level > kDeepestRemovedLevel) return std::unexpected(std::make_error_code(std::errc::directory_not_empty));
  UniqueFd opened = open_folder_beneath(parent, name);
  if (!opened.valid()) return std::unexpected(last_system_error());
  auto listing = DirectoryListing::adopt(std::move(opened));
  if (!listing) return std::unexpected(listing.error());
  std::expected<void, std::error_code> outcome;
  for (;;) {
    auto next = listing->next_name();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    auto removed = remove_entry_at_level(listing->descriptor(), **next, level + 1);
    if (!removed && outcome) outcome = removed;
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && outcome) return std::unexpected(last_system_error());
  return outcome;
}

std::expected<void, std::error_code> remove_entry_at_level(int folder, const std::string& name, int level) {
  auto info = entry_info_at(folder, name);
  if (!info) return std::unexpected(info.error());
  if (info->is_directory()) return remove_folder_at_level(folder, name, level);
  // Should a folder have taken the name since, unlinkat refuses it.
  if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace

std::expected<void, std::error_code> remove_entry_beneath(int folder, std::string_view name) {
  auto system_name = to_system_name(name);
  if (!system_name) return std::unexpected(system_name.error());
  return remove_entry_at_level(folder, *system_name, 1);
}

}  // namespace mirn::platform
