#include "platform/fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/error.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"
#include "platform/unique_fd.h"

namespace mirn::platform {

std::expected<std::unique_ptr<FileLock>, std::error_code> FileLock::take(std::string_view path) {
  auto system_path = to_system_path(path);
  if (!system_path) return std::unexpected(system_path.error());
  // Non-blocking open: a pipe put in the file's place never stalls us.
  UniqueFd fd(::open(system_path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_system_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file());
  // LOCK_NB: the start never waits for another holder.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return std::unique_ptr<FileLock>(new FileLock(fd.release()));
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace mirn::platform
