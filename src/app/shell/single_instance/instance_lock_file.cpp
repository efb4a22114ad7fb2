#include "app/shell/single_instance/instance_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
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
UniqueFd open_usable_lock_file(const std::filesystem::path& lock_file) {
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid() || !is_usable_lock_file(fd.get())) return UniqueFd();
  return fd;
}

// The folder's own lock, held while a leftover is cleared: two starts that both found one must not remove the lock
// file the other has just made in its place, so each looks again under this lock and removes only what is still no
// lock file.
[[nodiscard]] std::expected<UniqueFd, InstanceError> lock_folder_for_clearing(const std::filesystem::path& folder) {
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd.valid()) return std::unexpected(InstanceError::LockFileUnusable);
  const auto deadline = SteadyClock::now() + kClearingWaitBound;
  while (::flock(folder_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(InstanceError::LockFileUnusable);
    if (SteadyClock::now() + kClearingRetryPause >= deadline) return std::unexpected(InstanceError::LockFileUnusable);
    std::this_thread::sleep_for(kClearingRetryPause);
  }
  return folder_fd;
}

// An entry of this user at the lock path that is no lock file goes, as the leftovers at the socket path do; a link
// goes itself, never what it points at. A plain file of ours stays: a running first instance may hold it.
[[nodiscard]] std::expected<void, InstanceError> clear_lock_path(const InstancePaths& paths) {
  if (paths.lock_file.parent_path() != paths.folder) return std::unexpected(InstanceError::LockFileUnusable);
  struct stat info {};
  if (::lstat(paths.lock_file.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(InstanceError::LockFileUnusable);
  }
  if (info.st_uid != ::geteuid()) return std::unexpected(InstanceError::LockFileUnusable);
  if (S_ISREG(info.st_mode)) return {};
  std::error_code error;
  if (S_ISDIR(info.st_mode)) {
    std::filesystem::remove_all(paths.lock_file, error);
  } else if (::unlink(paths.lock_file.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(InstanceError::LockFileUnusable);
  }
  if (error) return std::unexpected(InstanceError::LockFileUnusable);
  return {};
}

}  // namespace

std::expected<UniqueFd, InstanceError> open_instance_lock(const InstancePaths& paths) {
  if (auto fd = open_usable_lock_file(paths.lock_file); fd.valid()) return fd;
  auto folder_lock = lock_folder_for_clearing(paths.folder);
  if (!folder_lock) return std::unexpected(folder_lock.error());
  if (auto cleared = clear_lock_path(paths); !cleared) return std::unexpected(cleared.error());
  auto fd = open_usable_lock_file(paths.lock_file);
  if (!fd.valid()) return std::unexpected(InstanceError::LockFileUnusable);
  return fd;
}

}  // namespace mirn::app::shell
