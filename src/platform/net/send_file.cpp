#include "platform/net/send_file.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace mirn::platform {
namespace {

// What one sendfile call moves at most on Linux.
constexpr std::size_t kLargestSend = 0x7ffff000;

// sendfile has no MSG_NOSIGNAL: a send to a peer that has gone raises
// SIGPIPE, whose default action ends the process. The signal is blocked in
// this thread for the call, and one that the call raised is taken before
// the old mask comes back; one that was pending before stays pending.
// Raised is not the same as failed: a call that moved part of its bytes
// before the peer went returns their count and has still raised the signal.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;
  ~PipeSignalHold() {
    if (!held_) return;
    if (!was_pending_) take_raised();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  // Takes one pending SIGPIPE, if any, without waiting; keeps errno.
  void take_raised() {
    const int saved = errno;
    const timespec at_once{};
    while (sigtimedwait(&pipe_, nullptr, &at_once) < 0 && errno == EINTR) {
    }
    errno = saved;
  }

  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool held_ = false;
};

}  // namespace

std::error_code socket_busy() noexcept { return std::make_error_code(std::errc::operation_would_block); }

std::error_code file_send_unsupported() noexcept { return std::make_error_code(std::errc::operation_not_supported); }

std::expected<std::size_t, std::error_code> send_file_span(int socket, const OpenFile& file, std::uint64_t offset,
                                                           std::size_t length) {
  const std::size_t asked = std::min(length, kLargestSend);
  PipeSignalHold hold;
  for (;;) {
    auto position = static_cast<off_t>(offset);
    const ssize_t sent = ::sendfile(socket, file.descriptor(), &position, asked);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    const int error = errno;
    switch (error) {
      case EINTR:
        continue;
      case EAGAIN:
        return std::unexpected(socket_busy());
      // A file system without the page-cache path, or a descriptor pair
      // the kernel does not pair this way.
      case EINVAL:
      case ENOSYS:
      case EOPNOTSUPP:
        return std::unexpected(file_send_unsupported());
      default:
        return std::unexpected(std::error_code(error, std::system_category()));
    }
  }
}

}  // namespace mirn::platform
