#include "platform/process/reaping_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/process/process_tree.h"
#include "platform/process/run_process.h"
#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

// What ends a run from outside: the stop of the program that started it
// (SIGTERM to its session), a terminal's interrupt or hang-up.
sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal_number);
  return signals;
}

// They come through a signalfd while this lives; the child gets the mask
// that was before.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    const sigset_t signals = ending_signals();
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    fd_.reset(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
  ~EndingSignalsBlocked() {
    // Those that came are taken: they ended the run, not this process.
    signalfd_siginfo taken{};
    if (fd_.valid())
      while (read(fd_.get(), &taken, sizeof taken) == sizeof taken) {
      }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_;
  UniqueFd fd_;
};

// The former reaper setting comes back with the end.
class OrphanReaper {
 public:
  OrphanReaper() : was_(reaps_orphans()) { (void)reap_orphans(true); }
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;
  ~OrphanReaper() {
    if (!was_) (void)reap_orphans(false);
  }

 private:
  bool was_;
};

[[noreturn]] void run_work(const std::function<int()>& work, const sigset_t& mask) {
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  // Without it, what the work's programs leave would go to our parent, out
  // of reach of the work's bounds.
  if (!reap_orphans(true)) _exit(127);
  _exit(work());
}

// The work's exit code; none when a signal ended it, or an ending signal
// came first.
std::optional<int> wait_for_work(pid_t worker, const EndingSignalsBlocked& signals) {
  const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, worker, 0)));
  if (!pidfd.valid() || !signals.valid()) return std::nullopt;
  for (;;) {
    pollfd watched[2] = {{pidfd.get(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (watched[1].revents != 0) return std::nullopt;
    if (watched[0].revents != 0) break;
  }
  int status = 0;
  while (waitpid(worker, &status, 0) != worker) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace

int run_in_reaping_child(const std::function<int()>& work, int failure_code) {
  const OrphanReaper reaper;
  const EndingSignalsBlocked signals;
  const pid_t worker = fork();
  if (worker == 0) run_work(work, signals.previous());
  if (worker < 0) return failure_code;
  const auto code = wait_for_work(worker, signals);
  // The work itself as well, when it still runs.
  end_processes_below(getpid(), kChildKillGrace);
  return code.value_or(failure_code);
}

}  // namespace mirn::platform
