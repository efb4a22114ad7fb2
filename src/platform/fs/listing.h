#pragma once

#include <dirent.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs/entry_info.h"
#include "platform/unique_fd.h"

namespace mirn::platform {

// One open folder, read entry by entry without following links.
class DirectoryListing {
 public:
  // Opens the folder at `path`; a link as last name is refused.
  [[nodiscard]] static std::expected<DirectoryListing, std::error_code> open(std::string_view path);
  // Takes over an open folder descriptor (for example one already proven to
  // lie inside a share); the listing starts at the folder's beginning.
  [[nodiscard]] static std::expected<DirectoryListing, std::error_code> adopt(UniqueFd folder);

  // The next name, "." and ".." left out; none at the end.
  [[nodiscard]] std::expected<std::optional<std::string>, std::error_code> next_name();

  // The entry `name` of this folder, a link described rather than followed.
  [[nodiscard]] std::expected<EntryInfo, std::error_code> entry_info(std::string_view name) const;

  // Removes the entry `name` of this folder; a folder is not removed.
  [[nodiscard]] std::expected<void, std::error_code> remove_entry(std::string_view name) const;

  int descriptor() const noexcept;

 private:
  struct CloseDir {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
  };
  explicit DirectoryListing(DIR* dir) : dir_(dir) {}

  std::unique_ptr<DIR, CloseDir> dir_;
};

}  // namespace mirn::platform
