#include "platform/process/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace mirn::platform {

std::error_code block_stop_signals() noexcept {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  const int failed = ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return std::error_code{failed, std::system_category()};
}

}  // namespace mirn::platform
