#include "platform/process/reaper_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "platform/process/process_tree.h"

namespace mirn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What the reaper reports, in this order.
struct Started {
  int error;  // 0, or why the program did not start
  pid_t program;
};
struct Ended {
  int code;  // CLD_EXITED, CLD_KILLED, …
  int status;
};

template <typename Report>
bool send(int fd, const Report& report) {
  for (;;) {
    if (write(fd, &report, sizeof report) == static_cast<ssize_t>(sizeof report)) return true;
    if (errno != EINTR) return false;
  }
}

template <typename Report>
bool receive(int fd, Report& report) {
  for (;;) {
    const ssize_t n = read(fd, &report, sizeof report);
    if (n == static_cast<ssize_t>(sizeof report)) return true;
    if (n >= 0 || errno != EINTR) return false;
  }
}

// The reaper holds no descriptor of ours but its two pipes: a socket or a
// lock of ours must not live on in it.
void keep_only(int first, int second) {
  const unsigned low = static_cast<unsigned>(std::min(first, second));
  const unsigned high = static_cast<unsigned>(std::max(first, second));
  if (low > 3) close_range(3, low - 1, 0);
  if (high > low + 1) close_range(low + 1, high - 1, 0);
  close_range(high + 1, UINT_MAX, 0);
}

void wait_for_close(int hold) {
  char byte = 0;
  for (;;) {
    const ssize_t n = read(hold, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// Whether the program ended before the hold was closed; without a pidfd,
// as if it had.
bool program_ended_first(pid_t program, int hold) {
  const int program_fd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
  if (program_fd < 0) return true;
  for (;;) {
    pollfd watched[2] = {{program_fd, POLLIN, 0}, {hold, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (watched[0].revents != 0) return true;
    if (watched[1].revents != 0) return false;
  }
}

// The processes below the reaper that it found, as many as it has room for.
constexpr std::size_t kMostBelow = 512;
struct Below {
  pid_t pids[kMostBelow];
  std::size_t count = 0;
};

// Adds the children that /proc/<pid>/task/<pid>/children names and that
// `below` does not hold yet.
void append_children(pid_t pid, Below& below) {
  char digits[16];
  std::size_t length = 0;
  for (auto rest = static_cast<unsigned>(pid); length == 0 || rest != 0; rest /= 10) digits[length++] = '0' + rest % 10;
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = length; i > 0; --i) path[at++] = digits[i - 1];
    const char* part = pass == 0 ? "/task/" : "/children";
    for (const char* c = part; *c != '\0'; ++c) path[at++] = *c;
  }
  path[at] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  pid_t value = 0;
  for (ssize_t i = 0; i <= n; ++i) {
    if (i < n && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      continue;
    }
    if (value == 0) continue;
    const bool known = std::find(below.pids, below.pids + below.count, value) != below.pids + below.count;
    if (!known && below.count < kMostBelow) below.pids[below.count++] = value;
    value = 0;
  }
}

// Stops every process below this one as it is found, so that it starts no
// other meanwhile, then kills them all. Reads our own children again at
// the end of each pass: one whose parent ended below us has come to us.
void end_all_below_self() {
  Below below;
  for (int pass = 0; pass < 8; ++pass) {
    const std::size_t known = below.count;
    append_children(getpid(), below);
    for (std::size_t next = 0; next < below.count; ++next) {
      kill(below.pids[next], SIGSTOP);
      append_children(below.pids[next], below);
    }
    if (below.count == known) break;
  }
  for (std::size_t i = 0; i < below.count; ++i) kill(below.pids[i], SIGKILL);
}

// Runs in the forked reaper, so only system calls: another thread of ours
// may have held a lock at the fork. Only SIGKILL ends it; it leaves when
// the hold is closed, after the program ended.
[[noreturn]] void run_reaper(int reports, int hold, const char* path, const posix_spawn_file_actions_t* actions,
                             const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // An ignored SIGCHLD would reap the program before we could wait for it.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &child_default, nullptr);

  Started started{0, 0};
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    started.error = errno;
  } else {
    started.error = posix_spawn(&started.program, path, actions, attributes, argv, envp);
  }
  if (!send(reports, started) || started.error != 0) _exit(1);
  keep_only(reports, hold);

  // A caller that goes before the program ended (the program's exit does
  // not wait for a hung manager) cannot end what is below us any more.
  if (!program_ended_first(started.program, hold)) end_all_below_self();
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(started.program), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) _exit(1);
  }
  if (!send(reports, Ended{info.si_code, info.si_status})) _exit(1);
  wait_for_close(hold);
  // The program and what was ended below us; one that is still ending
  // goes to init, which reaps it.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  _exit(0);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::optional<Pipe> make_pipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ended_within(int pidfd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd watch{pidfd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

ReaperSpawn::ReaperSpawn(pid_t reaper, pid_t program, UniqueFd reports, UniqueFd hold)
    : reaper_(reaper),
      program_(program),
      reports_(std::move(reports)),
      hold_(std::move(hold)),
      reaper_pidfd_(static_cast<int>(syscall(SYS_pidfd_open, reaper, 0))) {}

ReaperSpawn::~ReaperSpawn() {
  // Whoever did not finish it left the program's tree running.
  if (hold_.valid()) finish(std::chrono::milliseconds{1000});
}

std::expected<std::optional<int>, int> ReaperSpawn::program_exit() {
  Ended ended{};
  if (!receive(reports_.get(), ended)) return std::unexpected(EPIPE);
  if (ended.code == CLD_EXITED) return ended.status;
  return std::nullopt;
}

void ReaperSpawn::finish(std::chrono::milliseconds grace) {
  if (!hold_.valid()) return;
  end_processes_below(reaper_, grace);
  hold_.reset();
  if (reaper_pidfd_.valid() && ended_within(reaper_pidfd_.get(), grace)) reap(reaper_);
}

std::expected<ReaperSpawn, int> spawn_under_reaper(const char* path, const posix_spawn_file_actions_t* actions,
                                                   const posix_spawnattr_t* attributes, char* const argv[],
                                                   char* const envp[]) {
  auto reports = make_pipe();
  auto hold = make_pipe();
  if (!reports || !hold) return std::unexpected(errno);
  // _Fork runs no fork handlers, which might take locks.
  const pid_t reaper = _Fork();
  if (reaper < 0) return std::unexpected(errno);
  if (reaper == 0) run_reaper(reports->write_end.get(), hold->read_end.get(), path, actions, attributes, argv, envp);
  reports->write_end.reset();
  hold->read_end.reset();

  Started started{EPIPE, 0};
  if (!receive(reports->read_end.get(), started)) started.error = EPIPE;
  if (started.error != 0) {
    reap(reaper);
    return std::unexpected(started.error);
  }
  return ReaperSpawn(reaper, started.program, std::move(reports->read_end), std::move(hold->write_end));
}

}  // namespace mirn::platform
