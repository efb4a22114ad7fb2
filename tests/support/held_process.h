#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/unique_fd.h"

namespace mirn::testing {

// A process of the case's own, held through a pidfd from the moment the
// case learned its id, while it is known to run: a signal through the pidfd
// reaches that process, never one that took its id after it ended.
//
// A case that finds such a process still running where it should have gone
// ends it before it fails, and so does the holder's end. Left running, the
// process keeps the case's output open, which is CTest's pipe: CTest then
// waits for it, and the tier's run hangs until its outer limit instead of
// reporting the failure.
class HeldProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HeldProcess(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  HeldProcess(HeldProcess&&) noexcept = default;
  HeldProcess& operator=(HeldProcess&&) = delete;  // the one held before would go unended
  ~HeldProcess() { end(); }

  pid_t pid() const noexcept { return pid_; }

  // Whether it has ended (a zombie has) by `deadline`; one still running
  // then is ended before the answer, so that the case may fail on it.
  [[nodiscard]] bool ends_by(Clock::time_point deadline) {
    if (ended_by(deadline)) return true;
    end();
    return false;
  }

  [[nodiscard]] bool ends_within(std::chrono::milliseconds bound) { return ends_by(Clock::now() + bound); }

  // SIGKILL, when it still runs; waits until it has ended (bounded: a
  // process never withstands SIGKILL for long).
  void end() {
    if (!pidfd_.valid() || ended_by(Clock::now())) return;
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    (void)ended_by(Clock::now() + std::chrono::seconds{20});
  }

 private:
  // A process that was gone before it could be held has ended.
  bool ended_by(Clock::time_point deadline) const {
    if (!pidfd_.valid()) return true;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd watch{pidfd_.get(), POLLIN, 0};
      const int ready = ::poll(&watch, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  pid_t pid_;
  platform::UniqueFd pidfd_;
};

}  // namespace mirn::testing
