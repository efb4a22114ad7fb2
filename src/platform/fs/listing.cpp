#include "platform/fs/listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/error.h"
#include "platform/fs/path.h"

namespace mirn::platform {

std::expected<DirectoryListing, std::error_code> DirectoryListing::open(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  UniqueFd fd(::openat(AT_FDCWD, system_path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return adopt(std::move(fd));
}

std::expected<DirectoryListing, std::error_code> DirectoryListing::adopt(UniqueFd folder) {
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return std::unexpected(last_system_error());
  folder.release();  // now owned by the DIR stream
  ::rewinddir(dir);
  return DirectoryListing(dir);
}

std::expected<std::optional<std::string>, std::error_code> DirectoryListing::next_name() {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_system_error());
      return std::optional<std::string>{};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    return std::optional<std::string>{std::string(name)};
  }
}

std::expected<EntryInfo, std::error_code> DirectoryListing::entry_info(std::string_view name) const {
  return entry_info_at(descriptor(), name);
}

std::expected<void, std::error_code> DirectoryListing::remove_entry(std::string_view name) const {
  auto system_name = to_system_path(name);
  if (!system_name) return std::unexpected(system_name.error());
  if (::unlinkat(descriptor(), system_name->c_str(), 0) != 0) return std::unexpected(last_system_error());
  return {};
}

int DirectoryListing::descriptor() const noexcept { return ::dirfd(dir_.get()); }

}  // namespace mirn::platform
