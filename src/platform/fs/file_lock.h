#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

namespace mirn::platform {

// An exclusive advisory lock (flock) on a regular file, held until released
// or destroyed. Two opens of one file lock apart from each other, so a
// second lock fails also within the same process.
class FileLock {
 public:
  // Opens `path` (a regular file; a final link is not followed) and locks
  // it without waiting: resource_unavailable_try_again while another holder
  // has it.
  [[nodiscard]] static std::expected<std::unique_ptr<FileLock>, std::error_code> take(std::string_view path);

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Lets go of the lock now; later calls do nothing. Safe from any thread.
  void release() noexcept;

 private:
  explicit FileLock(int fd) : fd_(fd) {}

  std::atomic<int> fd_;
};

}  // namespace mirn::platform
