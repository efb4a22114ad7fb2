#include "platform/process/reaper_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"
#include "support/eventually.h"
#include "support/held_process.h"

extern char** environ;

namespace mirn::platform {
namespace {

using mirn::testing::eventually;
using mirn::testing::HeldProcess;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Far below CTest's own bound, far above what a starved core needs.
constexpr seconds kBound{20};

// The program starts with no signal blocked, as run_process starts it.
class UnblockedSignals {
 public:
  UnblockedSignals() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  UnblockedSignals(const UnblockedSignals&) = delete;
  UnblockedSignals& operator=(const UnblockedSignals&) = delete;
  ~UnblockedSignals() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// What each descriptor of a process past its standard ones names, as
// /proc/<pid>/fd shows it ("pipe:[123]", "anon_inode:[pidfd]", a path).
std::map<int, std::string> descriptors_past_stdio(pid_t pid) {
  std::map<int, std::string> named;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd <= STDERR_FILENO) continue;
    named[fd] = std::filesystem::read_symlink(entry.path(), error).string();
  }
  return named;
}

// The state letter of /proc/<pid>/stat: "T" for a stopped process.
std::string state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto after_name = line.rfind(')');
  return after_name == std::string::npos ? std::string() : line.substr(after_name + 2, 1);
}

std::string listing(const std::map<int, std::string>& named) {
  std::string text;
  for (const auto& [fd, target] : named) text += std::to_string(fd) + " -> " + target + "; ";
  return text;
}

class ReaperSpawnTest : public ::testing::Test {
 protected:
  ~ReaperSpawnTest() override {
    // Whatever a failed test left running ends with its holder.
    held_.clear();
    if (reaper_) {
      const pid_t child = reaper_->pid();
      reaper_.reset();
      waitpid(child, nullptr, WNOHANG);
    }
  }

  std::expected<ReaperSpawn, int> spawn(const std::string& script) {
    const UnblockedSignals attributes;
    std::string shell = "/bin/sh";
    std::string option = "-c";
    std::string body = script;
    char* argv[] = {shell.data(), option.data(), body.data(), nullptr};
    return spawn_under_reaper(argv[0], nullptr, attributes.get(), argv, environ);
  }

  std::string note(const char* name, const char* pid = "$$") const {
    return std::string("echo ") + pid + " > " + folder_.at(std::string(name) + ".tmp") + " && mv " +
           folder_.at(std::string(name) + ".tmp") + " " + folder_.at(name) + "; ";
  }

  std::optional<pid_t> pid_of(const char* name) const {
    std::ifstream file(folder_.at(name));
    pid_t pid = 0;
    if (file >> pid) return pid;
    return std::nullopt;
  }

  static constexpr const char* kNames[] = {"reaper", "program", "child", "stopped", "left_the_session", "orphan"};
  mirn::testing::TempFolder folder_;
  std::optional<HeldProcess> reaper_;  // a child of ours the test must not leave behind
  std::vector<HeldProcess> held_;      // what the program started, in the order of kNames
};

TEST_F(ReaperSpawnTest, TheReaperHoldsOnlyItsOwnDescriptorsAndEndsWithItsCall) {
  // A descriptor of ours, open across the fork as sockets and locks are.
  const platform::UniqueFd ours(open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(ours.valid());
  auto spawned = spawn("exec sleep 600");
  ASSERT_TRUE(spawned) << spawned.error();
  reaper_.emplace(spawned->reaper());
  HeldProcess program(spawned->program());

  // Its pidfd of the program comes after it let go of all it inherited.
  std::map<int, std::string> held;
  ASSERT_TRUE(eventually(
      [&] {
        held = descriptors_past_stdio(reaper_->pid());
        for (const auto& [fd, target] : held) {
          if (target == "anon_inode:[pidfd]") return true;
        }
        return false;
      },
      milliseconds{5}, kBound))
      << listing(held);
  // The program's pidfd, the writing end of its reports and the reading
  // end of its hold: one end each of two pipes.
  std::map<std::string, int> pipes;
  for (const auto& [fd, target] : held) {
    if (target.starts_with("pipe:")) ++pipes[target];
  }
  EXPECT_EQ(held.size(), 3u) << listing(held);
  EXPECT_EQ(pipes.size(), 2u) << listing(held);
  for (const auto& [pipe, ends] : pipes) EXPECT_EQ(ends, 1) << pipe << " both ends: " << listing(held);

  spawned->finish(milliseconds{1000});
  EXPECT_TRUE(program.ends_within(kBound)) << "the program outlived its call";
  EXPECT_TRUE(reaper_->ends_within(kBound)) << "the reaper outlived its call";
}

// The caller dies while its program runs: the reaper, which sees its hold
// close, ends every process below it, stopped ones and those that left the
// program's session or lost their parent included, then itself.
TEST_F(ReaperSpawnTest, ACallerThatGoesFirstLeavesTheReaperToEndAllBelowIt) {
  const std::string script = note("reaper", "$PPID") + "sleep 600 & " + note("child", "$!") +
                             "sleep 600 & kill -STOP $! && " + note("stopped", "$!") + "setsid sh -c '" +
                             note("left_the_session") + "exec sleep 600' & (sh -c '" + note("orphan") +
                             "exec sleep 600' &); " + "until [ -s " + folder_.at("left_the_session") + " ] && [ -s " +
                             folder_.at("orphan") + " ]; do sleep 0.05; done; " + note("program") + "exec sleep 600";
  const pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    auto spawned = spawn(script);
    if (!spawned) _exit(1);
    for (;;) pause();
  }
  const bool all_noted = eventually(
      [&] {
        for (const char* name : kNames) {
          if (!pid_of(name)) return false;
        }
        return true;
      },
      milliseconds{5}, kBound);
  // Held while they surely run: the program waits for the last of them.
  for (const char* name : kNames) {
    if (auto pid = pid_of(name)) held_.emplace_back(*pid);
  }
  const bool was_stopped = all_noted && state_of(*pid_of("stopped")) == "T";
  kill(caller, SIGKILL);
  ASSERT_EQ(waitpid(caller, nullptr, 0), caller);
  ASSERT_TRUE(all_noted) << "the program did not start its processes";
  ASSERT_TRUE(was_stopped);

  const auto deadline = HeldProcess::Clock::now() + kBound;
  for (std::size_t i = 0; i < held_.size(); ++i) EXPECT_TRUE(held_[i].ends_by(deadline)) << kNames[i] << " still runs";
}

}  // namespace
}  // namespace mirn::platform
