#include "app/shell/single_instance/instance_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace mirn::app::shell {
namespace {

using platform::UniqueFd;

std::error_code last_error() { return {errno, std::system_category()}; }

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Empties and removes the folder `name` inside `parent_fd`, opening each level through its parent's descriptor
// without following links, so that nothing outside it is reached.
bool remove_tree_at(int parent_fd, const char* name) {
  UniqueFd folder(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return false;
  std::unique_ptr<DIR, CloseDir> listing(::fdopendir(folder.get()));
  if (!listing) return false;
  const int folder_fd = folder.release();  // now the listing's
  while (const dirent* entry = ::readdir(listing.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool removed =
        S_ISDIR(info.st_mode) ? remove_tree_at(folder_fd, entry->d_name) : ::unlinkat(folder_fd, entry->d_name, 0) == 0;
    if (!removed) return false;
  }
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

std::expected<InstanceFolder, std::error_code> InstanceFolder::open(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  // Checked on the descriptor: what is checked is what is used.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  return InstanceFolder(std::move(fd));
}

FolderEntryRemoval InstanceFolder::remove_own_entry(std::string_view name) const {
  const std::string entry(name);
  struct stat info {};
  if (::fstatat(fd_.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? FolderEntryRemoval::absent : FolderEntryRemoval::failed;
  }
  if (info.st_uid != ::geteuid()) return FolderEntryRemoval::not_ours;
  const bool removed =
      S_ISDIR(info.st_mode) ? remove_tree_at(fd_.get(), entry.c_str()) : ::unlinkat(fd_.get(), entry.c_str(), 0) == 0;
  if (removed || errno == ENOENT) return FolderEntryRemoval::removed;
  return FolderEntryRemoval::failed;
}

bool InstanceFolder::fill_address(std::string_view name, sockaddr_un& address) const {
  const std::string path = "/proc/self/fd/" + std::to_string(fd_.get()) + "/" + std::string(name);
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace mirn::app::shell
