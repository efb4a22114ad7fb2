#include "platform/process/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>

namespace mirn::platform {
namespace {

sigset_t stop_signals() noexcept {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  return stops;
}

}  // namespace

std::error_code block_stop_signals() noexcept {
  const sigset_t stops = stop_signals();
  const int failed = ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return std::error_code{failed, std::system_category()};
}

std::expected<int, std::error_code> open_stop_signal_fd() noexcept {
  const sigset_t stops = stop_signals();
  const int fd = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code{errno, std::system_category()});
  return fd;
}

}  // namespace mirn::platform
