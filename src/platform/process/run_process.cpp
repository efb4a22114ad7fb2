#include "platform/process/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>

#include "platform/process/process_tree.h"
#include "platform/process/reaper_spawn.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace mirn::platform {
namespace {

using Clock = std::chrono::steady_clock;

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The child starts with no signal blocked and the usual signals at their
// defaults: callers run on pool threads that block every signal, and both
// the mask and ignored signals would pass through exec.
class SpawnAttributes {
 public:
  SpawnAttributes(bool own_process_group, bool own_session) {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_session) {
      flags |= POSIX_SPAWN_SETSID;
    } else if (own_process_group) {
      posix_spawnattr_setpgroup(&attributes_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes_, flags);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// While we write to a child that may stop reading, SIGPIPE stays blocked on
// this thread; one that came meanwhile is taken before the mask goes back.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;
  ~PipeSignalBlocked() {
    timespec no_wait{};
    while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
};

// Makes an eventfd readable when a stop is requested.
struct SignalEventFd {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

[[nodiscard]] std::expected<Pipe, int> make_pipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// glibc 2.36 declares pidfd_open without C linkage in C++.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The processes of the session `session` (a process that left it by a
// session of its own is not among them).
std::vector<pid_t> session_members(pid_t session) {
  std::vector<pid_t> members;
  for (const auto& entry : running_processes()) {
    if (entry.session == session) members.push_back(entry.pid);
  }
  return members;
}

enum class ChildScope { process, group, session };

// A started child, watched through its pidfd.
class Child {
 public:
  Child(pid_t pid, ChildScope scope, bool ends_leftovers)
      : pid_(pid), pidfd_(open_pidfd(pid)), scope_(scope), ends_leftovers_(ends_leftovers) {}
  // Below a reaper of its own, which keeps what the child leaves.
  Child(ReaperSpawn spawned, ChildScope scope)
      : pid_(spawned.program()),
        pidfd_(open_pidfd(pid_)),
        scope_(scope),
        ends_leftovers_(true),
        reaper_(std::move(spawned)) {}

  bool watchable() const { return pidfd_.valid(); }
  int pidfd() const { return pidfd_.get(); }

  // The child, its group or its whole session. The session's id stays its
  // leader's while any member lives, so the number names no other process.
  void signal(int signal_number) const {
    if (scope_ == ChildScope::process) {
      kill(pid_, signal_number);
    } else if (scope_ == ChildScope::group) {
      kill(-pid_, signal_number);
    } else {
      kill(-pid_, signal_number);
      for (const pid_t member : session_members(pid_)) kill(member, signal_number);
    }
  }

  // Whether it ended within `limit` (it is not reaped yet).
  bool ended_within(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      pollfd watch{pidfd_.get(), POLLIN, 0};
      const int ready = poll(&watch, 1, milliseconds_until(deadline));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  // How it ended; for a child whose leftovers go, what it left goes now.
  [[nodiscard]] std::expected<ProcessEnd, ProcessError> reap() {
    auto end = reaper_ ? reap_below_reaper() : reap_directly();
    end_leftovers();
    return end;
  }

  // What is below the child goes first, while it is still below it: once
  // the child ends, its orphans go to the nearest reaper, which may be out
  // of reach (init). Then SIGTERM, then SIGKILL, to its group or session
  // when it has one of its own. A child that cannot be signalled (it runs
  // with other rights) is left to end by itself, unreaped.
  void end() {
    end_processes_below(pid_, kChildKillGrace);
    signal(SIGTERM);
    const bool ended = ended_within(kChildEndGrace);
    if (scope_ != ChildScope::process || !ended) signal(SIGKILL);
    if (ended || ended_within(kChildKillGrace)) {
      (void)reap();
    } else if (reaper_) {
      reaper_->finish(kChildKillGrace);
    }
    // In a process that reaps its orphans, what lost its parent below the
    // child is below this process: all that is below it goes (such a
    // process runs nothing else; see run_in_reaping_child).
    if (!reaper_ && reaps_orphans()) end_processes_below(getpid(), kChildKillGrace);
  }

 private:
  [[nodiscard]] std::expected<ProcessEnd, ProcessError> reap_directly() const {
    int status = 0;
    for (;;) {
      if (waitpid(pid_, &status, 0) == pid_) break;
      if (errno != EINTR) return std::unexpected(ProcessError{ProcessFailure::wait_failed, errno});
    }
    if (WIFEXITED(status)) return ProcessEnd{WEXITSTATUS(status), {}};
    return ProcessEnd{std::nullopt, {}};
  }

  [[nodiscard]] std::expected<ProcessEnd, ProcessError> reap_below_reaper() {
    auto exit_code = reaper_->program_exit();
    if (!exit_code) return std::unexpected(ProcessError{ProcessFailure::wait_failed, exit_code.error()});
    return ProcessEnd{*exit_code, {}};
  }

  void end_leftovers() {
    if (!ends_leftovers_) return;
    if (reaper_) {
      reaper_->finish(kChildKillGrace);
    } else if (reaps_orphans()) {
      end_processes_below(getpid(), kChildKillGrace);
    }
  }

  pid_t pid_;
  UniqueFd pidfd_;
  ChildScope scope_;
  bool ends_leftovers_;
  std::optional<ReaperSpawn> reaper_;
};

// Reads what the pipe holds now; false at its end or on an error.
bool read_available(int fd, std::string& text) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Writes what the pipe takes now; false when all is written, or the child
// stopped reading (which is not an error here).
bool write_available(int fd, std::string_view& pending) {
  while (!pending.empty()) {
    const ssize_t n = write(fd, pending.data(), pending.size());
    if (n > 0) {
      pending.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return false;
}

struct ChildPipes {
  UniqueFd input;   // our end of its stdin
  UniqueFd output;  // our end of its stdout
};

// Feeds the child, collects its output and waits for its end, all within
// the deadline; ends the child when the deadline passes or a stop comes.
[[nodiscard]] std::expected<ProcessEnd, ProcessError> exchange_with(Child& child, ChildPipes pipes,
                                                                    std::string_view pending,
                                                                    const std::stop_token& stop,
                                                                    Clock::time_point deadline) {
  UniqueFd stop_fd;
  if (stop.stop_possible()) stop_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Declared after the eventfd, so that it goes first.
  std::optional<std::stop_callback<SignalEventFd>> on_stop;
  if (stop_fd.valid()) on_stop.emplace(stop, SignalEventFd{stop_fd.get()});
  if (pipes.input.valid() && pending.empty()) pipes.input.reset();

  std::string captured;
  for (;;) {
    pollfd watched[4];
    nfds_t count = 0;
    watched[count++] = {child.pidfd(), POLLIN, 0};
    const nfds_t output_at = pipes.output.valid() ? count++ : 0;
    if (output_at != 0) watched[output_at] = {pipes.output.get(), POLLIN, 0};
    const nfds_t input_at = pipes.input.valid() ? count++ : 0;
    if (input_at != 0) watched[input_at] = {pipes.input.get(), POLLOUT, 0};
    const nfds_t stop_at = stop_fd.valid() ? count++ : 0;
    if (stop_at != 0) watched[stop_at] = {stop_fd.get(), POLLIN, 0};

    const int timeout = milliseconds_until(deadline);
    if (timeout == 0) {
      child.end();
      return std::unexpected(ProcessError{ProcessFailure::timed_out, 0});
    }
    if (poll(watched, count, timeout) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      child.end();
      return std::unexpected(ProcessError{ProcessFailure::wait_failed, error});
    }
    if (stop_at != 0 && watched[stop_at].revents != 0) {
      child.end();
      return std::unexpected(ProcessError{ProcessFailure::stopped, 0});
    }
    if (output_at != 0 && watched[output_at].revents != 0 && !read_available(pipes.output.get(), captured))
      pipes.output.reset();
    if (input_at != 0 && watched[input_at].revents != 0 && !write_available(pipes.input.get(), pending))
      pipes.input.reset();
    if ((watched[0].revents & POLLIN) != 0) break;
  }
  // What it wrote before it ended.
  if (pipes.output.valid()) read_available(pipes.output.get(), captured);
  auto end = child.reap();
  if (end) end->output = std::move(captured);
  return end;
}

// Where this process does not reap its orphans, a child whose leftovers go
// starts below a reaper of its own: what it starts in a session of its own
// would otherwise be out of reach as soon as its parent ended.
[[nodiscard]] std::expected<Child, int> start_child(std::vector<char*>& args, SpawnActions& actions,
                                                    const SpawnAttributes& attributes, char* const* environment,
                                                    ChildScope scope, bool ends_leftovers) {
  if (ends_leftovers && !reaps_orphans()) {
    auto spawned = spawn_under_reaper(args[0], actions.get(), attributes.get(), args.data(), environment);
    if (!spawned) return std::unexpected(spawned.error());
    return Child(std::move(*spawned), scope);
  }
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(), environment);
  if (spawn_error != 0) return std::unexpected(spawn_error);
  return Child(pid, scope, ends_leftovers);
}

}  // namespace

std::expected<ProcessEnd, ProcessError> run_process(const std::vector<std::string>& argv,
                                                    std::chrono::milliseconds time_limit,
                                                    const ProcessOptions& options) {
  const auto deadline = Clock::now() + time_limit;
  if (argv.empty()) return std::unexpected(ProcessError{ProcessFailure::start_failed, EINVAL});
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnActions actions;
  Pipe input;
  if (options.standard_input) {
    auto made = make_pipe();
    if (!made) return std::unexpected(ProcessError{ProcessFailure::start_failed, made.error()});
    input = std::move(*made);
    posix_spawn_file_actions_adddup2(actions.get(), input.read_end.get(), STDIN_FILENO);
  }
  Pipe output;
  if (options.capture_output) {
    auto made = make_pipe();
    if (!made) return std::unexpected(ProcessError{ProcessFailure::start_failed, made.error()});
    output = std::move(*made);
    posix_spawn_file_actions_adddup2(actions.get(), output.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.discard_output) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> environment;
  if (options.environment) {
    for (const auto& entry : *options.environment) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
  }

  SpawnAttributes attributes(options.own_process_group, options.own_session);
  const ChildScope scope = options.own_session         ? ChildScope::session
                           : options.own_process_group ? ChildScope::group
                                                       : ChildScope::process;
  auto started = start_child(args, actions, attributes, options.environment ? environment.data() : environ, scope,
                             options.end_what_it_leaves);
  input.read_end.reset();
  output.write_end.reset();
  if (!started) return std::unexpected(ProcessError{ProcessFailure::start_failed, started.error()});

  Child& child = *started;
  if (!child.watchable()) {
    const int error = errno;
    child.signal(SIGKILL);
    return std::unexpected(ProcessError{ProcessFailure::wait_failed, error});
  }
  if (input.write_end.valid()) set_nonblocking(input.write_end.get());
  if (output.read_end.valid()) set_nonblocking(output.read_end.get());
  std::optional<PipeSignalBlocked> pipe_signal;
  if (options.standard_input) pipe_signal.emplace();
  const std::string_view pending = options.standard_input ? std::string_view(*options.standard_input) : "";
  return exchange_with(child, ChildPipes{std::move(input.write_end), std::move(output.read_end)}, pending, options.stop,
                       deadline);
}

}  // namespace mirn::platform
