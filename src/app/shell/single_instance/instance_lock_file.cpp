#include "app/shell/single_instance/instance_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace mirn::app::shell {
namespace {

using platform::UniqueFd;
using SteadyClock = std::chrono::steady_clock;

// Clearing a leftover takes a moment; a start that waits longer than this for another start's clearing gives up.
constexpr auto kClearingWaitBound = std::chrono::seconds(2);
constexpr auto kClearingRetryPause = std::chrono::milliseconds(20);

// flock takes a folder, a pipe or another user's file as readily as a lock file, and two starts that each lock a
// different object never meet: only a plain file of ours counts.
bool is_usable_lock_file(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Non-blocking, so that a pipe at the path can never hold the open up.
UniqueFd open_usable_lock_file(const InstanceFolder& folder, const std::string& name) {
  UniqueFd fd(
      ::openat(folder.descriptor(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid() || !is_usable_lock_file(fd.get())) return UniqueFd();
  return fd;
}

// The folder's own lock, held while a leftover is cleared: two starts that both found one must not remove the lock
// file the other has just made in its place, so each looks again under this lock and removes only what is still no
// lock file. A descriptor of its own, so that its lock goes when it is closed.
[[nodiscard]] std::expected<UniqueFd, InstanceError> lock_folder_for_clearing(const InstanceFolder& folder) {
  UniqueFd folder_fd(::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return std::unexpected(InstanceError::lock_file_unusable);
  const auto deadline = SteadyClock::now() + kClearingWaitBound;
  while (::flock(folder_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(InstanceError::lock_file_unusable);
    if (SteadyClock::now() + kClearingRetryPause >= deadline) return std::unexpected(InstanceError::lock_file_unusable);
    std::this_thread::sleep_for(kClearingRetryPause);
  }
  return folder_fd;
}

// An entry of this user at the lock path that is no lock file goes, as the leftovers at the socket path do. A plain
// file of ours stays: a running first instance may hold it.
[[nodiscard]] std::expected<void, InstanceError> clear_lock_path(const InstanceFolder& folder,
                                                                 const std::string& name) {
  struct stat info {};
  if (::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
      info.st_uid == ::geteuid()) {
    return {};
  }
  switch (folder.remove_own_entry(name)) {
    case FolderEntryRemoval::removed:
    case FolderEntryRemoval::absent:
      return {};
    case FolderEntryRemoval::not_ours:
    case FolderEntryRemoval::failed:
      break;
  }
  return std::unexpected(InstanceError::lock_file_unusable);
}

}  // namespace

std::expected<UniqueFd, InstanceError> open_instance_lock(const InstanceFolder& folder, std::string_view name) {
  const std::string entry(name);
  if (auto fd = open_usable_lock_file(folder, entry); fd.valid()) return fd;
  auto folder_lock = lock_folder_for_clearing(folder);
  if (!folder_lock) return std::unexpected(folder_lock.error());
  if (auto cleared = clear_lock_path(folder, entry); !cleared) return std::unexpected(cleared.error());
  auto fd = open_usable_lock_file(folder, entry);
  if (!fd.valid()) return std::unexpected(InstanceError::lock_file_unusable);
  return fd;
}

}  // namespace mirn::app::shell
