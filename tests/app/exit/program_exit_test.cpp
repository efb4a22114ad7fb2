// The desktop program's end while a blocking job never returns: the process
// ends within a bound with its exit code, says so once in its log, and
// leaves the single-instance lock and socket free for the next start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "app/shell/single_instance/instance_guard.h"
#include "platform/fs/temp_folder.h"

extern char** environ;

namespace mirn::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The exit waits 2 s for the pool; the rest is the log's flush and the
// process's own end.
constexpr auto kExitBound = std::chrono::seconds(3);
constexpr auto kStartBound = std::chrono::seconds(30);
constexpr std::string_view kWarning = "blocking jobs still running at exit";

struct Probe {
  pid_t pid = -1;
  int output = -1;
};

Probe start_probe(const std::string& folder, int code, const char* mode) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const std::string code_text = std::to_string(code);
  char* const arguments[] = {const_cast<char*>(MIRN_EXIT_PROBE), const_cast<char*>(folder.c_str()),
                             const_cast<char*>(code_text.c_str()), const_cast<char*>(mode), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, MIRN_EXIT_PROBE, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return {};
  }
  return {pid, pipe_fds[0]};
}

// Everything the probe writes until it closes its output (by ending) or the bound passes.
bool read_line(int fd, std::string& line, Clock::duration bound) {
  const auto deadline = Clock::now() + bound;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// The exit code, or none when the process still ran at the deadline (it is then killed).
std::optional<int> exit_code_within(pid_t pid, Clock::duration bound) {
  const auto deadline = Clock::now() + bound;
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

std::string log_text(const fs::path& folder) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder / "logs")) text += testing::read_whole_file(entry.path());
  return text;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(ProgramExitTest, EndsWithItsCodeWhileABlockingJobNeverReturns) {
  struct Case {
    const char* mode;
    int code;
    std::size_t warnings;
  };
  for (const Case& c : {Case{"blocked", 0, 1}, Case{"blocked", 3, 1}, Case{"idle", 0, 0}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.code));
    testing::TempFolder folder;
    const Probe probe = start_probe(folder.path(), c.code, c.mode);
    ASSERT_GT(probe.pid, 0);
    std::string line;
    const bool ending = read_line(probe.output, line, kStartBound);
    ::close(probe.output);
    if (!ending) (void)exit_code_within(probe.pid, std::chrono::seconds(0));
    ASSERT_TRUE(ending) << "the probe did not start: " << line;
    ASSERT_EQ(line, "ending\n");

    EXPECT_EQ(exit_code_within(probe.pid, kExitBound), std::optional<int>(c.code));
    EXPECT_EQ(count_of(log_text(folder.path()), kWarning), c.warnings) << log_text(folder.path());

    // The next start is the first instance again: the lock is free and no socket is left.
    const fs::path instance = fs::path(folder.path()) / "instance";
    EXPECT_FALSE(fs::exists(instance / "instance.sock"));
    auto next = shell::claim_single_instance({instance, instance / "instance.lock", instance / "instance.sock"});
    ASSERT_TRUE(next.has_value()) << shell::instance_error_text(next.error());
    EXPECT_TRUE(std::holds_alternative<shell::PrimaryInstance>(*next));
  }
}

}  // namespace
}  // namespace mirn::app
