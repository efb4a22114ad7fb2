#include "platform/firewall_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace mirn::platform {
namespace {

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
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writes all of `text`; a child that stops reading early is not an error here.
void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

[[nodiscard]] std::expected<ProcessEnd, ProcessError> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return std::unexpected(ProcessError{ProcessFailure::WaitFailed, errno});
  }
  if (WIFEXITED(status)) return ProcessEnd{WEXITSTATUS(status), {}};
  return ProcessEnd{std::nullopt, {}};
}

}  // namespace

std::expected<ProcessEnd, ProcessError> run_process(const std::vector<std::string>& argv,
                                                    const ProcessOptions& options) {
  if (argv.empty()) return std::unexpected(ProcessError{ProcessFailure::StartFailed, EINVAL});
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnActions actions;
  int input[2] = {-1, -1};
  if (options.standard_input) {
    if (pipe2(input, O_CLOEXEC) != 0) return std::unexpected(ProcessError{ProcessFailure::StartFailed, errno});
    posix_spawn_file_actions_adddup2(actions.get(), input[0], STDIN_FILENO);
  }
  int output[2] = {-1, -1};
  if (options.capture_output) {
    if (pipe2(output, O_CLOEXEC) != 0) {
      int error = errno;
      close_fd(input[0]);
      close_fd(input[1]);
      return std::unexpected(ProcessError{ProcessFailure::StartFailed, error});
    }
    posix_spawn_file_actions_adddup2(actions.get(), output[1], STDOUT_FILENO);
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

  SpawnAttributes attributes;
  pid_t pid = 0;
  int spawn_error = posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(),
                                options.environment ? environment.data() : environ);
  close_fd(input[0]);
  close_fd(output[1]);
  if (spawn_error != 0) {
    close_fd(input[1]);
    close_fd(output[0]);
    return std::unexpected(ProcessError{ProcessFailure::StartFailed, spawn_error});
  }
  if (options.standard_input) {
    // A child that exits without reading must not kill us with SIGPIPE.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    write_all(input[1], *options.standard_input);
    close_fd(input[1]);
    timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  std::string captured;
  if (options.capture_output) {
    captured = read_all(output[0]);
    close_fd(output[0]);
  }
  auto end = wait_for(pid);
  if (end) end->output = std::move(captured);
  return end;
}

}  // namespace mirn::platform
