#pragma once

#include <sys/un.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace mirn::app::shell {

enum class FolderEntryRemoval { removed, absent, not_ours, failed };

// The instance folder, opened once: every later step (the lock, the socket, the removal of leftovers) works
// relative to this descriptor, so that whoever may rename entries beside the folder (the owner of
// $XDG_RUNTIME_DIR when root runs with it) cannot swap it for a link after it was checked.
class InstanceFolder {
 public:
  // Makes the folder when missing (0700) and opens it without following a link as its last name. Refused (an
  // error) when it is no folder, not this user's, or open to anyone else.
  [[nodiscard]] static std::expected<InstanceFolder, std::error_code> open(const std::filesystem::path& folder);

  [[nodiscard]] int descriptor() const { return fd_.get(); }

  // Removes the entry `name` of this folder when it is this user's: a folder with all it holds, anything else
  // itself (a link, never what it points at).
  [[nodiscard]] FolderEntryRemoval remove_own_entry(std::string_view name) const;

  // An address the kernel resolves through this descriptor, so that a bind or a connect reaches `name` inside this
  // very folder, whatever stands at its path meanwhile. False when it does not fit an address.
  [[nodiscard]] bool fill_address(std::string_view name, sockaddr_un& address) const;

 private:
  explicit InstanceFolder(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  platform::UniqueFd fd_;
};

}  // namespace mirn::app::shell
