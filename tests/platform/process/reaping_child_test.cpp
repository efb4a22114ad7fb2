#include "platform/process/reaping_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"
#include "platform/process/run_process.h"
#include "support/eventually.h"
#include "support/process_gone.h"

namespace mirn::platform {
namespace {

using mirn::testing::process_gone;
using std::chrono::milliseconds;

// The work reports through its exit code: inside the forked child no
// expectation reaches the test.
constexpr int kAsExpected = 0;
constexpr int kManagerDidNotEndAsItShould = 10;
constexpr int kEscapedOutlivedTheBound = 11;
constexpr int kNothingEscaped = 12;
constexpr int kRunNotEndedBySignal = 13;

// How a stand-in manager's child leaves the manager's process group.
struct Escape {
  const char* what;
  std::string script;  // notes the escaped process's id in the file "escaped"
};

class ReapingChildTest : public ::testing::Test {
 protected:
  ~ReapingChildTest() override {
    // Whatever a failed test left running.
    for (const char* name : {"manager", "escaped"}) {
      if (auto pid = pid_of(name)) kill(*pid, SIGKILL);
    }
  }

  std::vector<Escape> escapes() const {
    const std::string escaped = folder_.at("escaped");
    return {
        {"moves to a process group of its own",
         "perl -e 'setpgrp; exec @ARGV' sleep 600 </dev/null >/dev/null 2>&1 & echo $! > " + escaped + "\n"},
        {"calls setsid and forks again",
         "setsid sh -c 'sleep 600 </dev/null >/dev/null 2>&1 & echo $! > " + escaped + "'\n"},
    };
  }

  // A stand-in manager, run as the firewall managers are (in a group of its
  // own), that starts the escaping child and then runs `then`.
  std::vector<std::string> manager(const Escape& escape, const std::string& then) const {
    const std::string script = "echo $$ > " + folder_.at("manager") + "\n" + escape.script + then + "\n";
    return {"/bin/sh", "-c", script};
  }

  static ProcessOptions as_a_manager_runs() {
    ProcessOptions options;
    options.capture_output = true;
    options.own_process_group = true;
    return options;
  }

  std::optional<pid_t> pid_of(const char* name) const {
    std::ifstream file(folder_.at(name));
    pid_t pid = 0;
    if (file >> pid) return pid;
    return std::nullopt;
  }

  bool lives(const char* name) const {
    auto pid = pid_of(name);
    return pid && !process_gone(*pid);
  }

  void forget_pids() const {
    std::filesystem::remove(folder_.at("manager"));
    std::filesystem::remove(folder_.at("escaped"));
  }

  mirn::testing::TempFolder folder_;
};

TEST_F(ReapingChildTest, ManagerPastItsBoundGoesWithWhatLeftItsGroup) {
  for (const auto& escape : escapes()) {
    forget_pids();
    const int code = run_in_reaping_child(
        [&] {
          auto ended = run_process(manager(escape, "exec sleep 600"), milliseconds{3000}, as_a_manager_runs());
          if (ended || ended.error().failure != ProcessFailure::timed_out) return kManagerDidNotEndAsItShould;
          if (!pid_of("escaped")) return kNothingEscaped;
          // The run goes on after the bound: what the manager left must be gone now.
          return lives("escaped") ? kEscapedOutlivedTheBound : kAsExpected;
        },
        1);
    EXPECT_EQ(code, kAsExpected) << escape.what;
    EXPECT_FALSE(lives("manager")) << escape.what;
    EXPECT_FALSE(lives("escaped")) << escape.what;
  }
}

TEST_F(ReapingChildTest, EndOfTheRunEndsWhatAManagerThatEndedLeft) {
  for (const auto& escape : escapes()) {
    forget_pids();
    const int code = run_in_reaping_child(
        [&] {
          auto ended = run_process(manager(escape, "exit 0"), milliseconds{30000}, as_a_manager_runs());
          if (!ended || ended->exit_code != 0) return kManagerDidNotEndAsItShould;
          // Its own exit status is kept for it: the orphans are reaped by their ids.
          return lives("escaped") ? kAsExpected : kNothingEscaped;
        },
        1);
    EXPECT_EQ(code, kAsExpected) << escape.what;
    EXPECT_FALSE(lives("escaped")) << escape.what;
  }
}

TEST_F(ReapingChildTest, EndingSignalEndsTheRunWithAllItsManagerStarted) {
  for (const auto& escape : escapes()) {
    forget_pids();
    // The run in a process of its own, as the elevated child is: the signal comes to it.
    const pid_t run = fork();
    if (run == 0) {
      _exit(run_in_reaping_child(
          [&] {
            (void)run_process(manager(escape, "exec sleep 600"), milliseconds{60000}, as_a_manager_runs());
            return kRunNotEndedBySignal;
          },
          1));
    }
    ASSERT_GT(run, 0);
    ASSERT_TRUE(mirn::testing::eventually([&] { return pid_of("escaped").has_value(); })) << escape.what;
    kill(run, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status)) << escape.what;
    EXPECT_EQ(WEXITSTATUS(status), 1) << escape.what;
    EXPECT_FALSE(lives("manager")) << escape.what;
    EXPECT_FALSE(lives("escaped")) << escape.what;
  }
}

}  // namespace
}  // namespace mirn::platform
