#include "platform/process/run_process.h"

#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/firewall/process_status.h"
#include "platform/fs/temp_folder.h"
#include "platform/process/process_tree.h"
#include "support/eventually.h"
#include "support/held_process.h"
#include "support/process_gone.h"

namespace mirn::platform {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kGenerous{30000};  // for children that end by themselves
constexpr milliseconds kShort{1000};      // long enough for a shell to note its id

using mirn::testing::process_gone;

class ProcessTest : public ::testing::Test {
 protected:
  ~ProcessTest() override {
    // Whatever a failed test left running.
    for (const char* name : {"child", "grandchild", "reaper"}) {
      if (auto pid = pid_of(name); pid && !process_gone(*pid)) kill(*pid, SIGKILL);
    }
  }

  std::vector<std::string> shell(const std::string& script) const { return {"/bin/sh", "-c", script}; }

  // A script fragment that writes the shell's process id under `name`.
  std::string note_pid(const char* name, const char* pid = "$$") const {
    return std::string("echo ") + pid + " > " + folder_.at(name) + "; ";
  }

  std::optional<pid_t> pid_of(const char* name) const {
    std::ifstream file(folder_.at(name));
    pid_t pid = 0;
    if (file >> pid) return pid;
    return std::nullopt;
  }

  // Waits until the child noted its id, then tells whether it is gone.
  bool gone(const char* name) const {
    auto pid = pid_of(name);
    return pid && mirn::testing::eventually([&] { return process_gone(*pid); });
  }

  mirn::testing::TempFolder folder_;
};

TEST_F(ProcessTest, ReportsHowTheChildEnded) {
  auto exited = run_process(shell("exit 3"), kGenerous);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->exit_code, 3);
  auto killed = run_process(shell("kill -9 $$"), kGenerous);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, std::nullopt);
  auto missing = run_process({folder_.at("missing")}, kGenerous);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, ProcessFailure::start_failed);
}

TEST_F(ProcessTest, FeedsAndCapturesMoreThanAPipeHolds) {
  // Both pipes fill up while the child copies: neither side may wait on the other.
  std::string input(1 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = static_cast<char>('a' + i % 26);
  ProcessOptions options;
  options.standard_input = input;
  options.capture_output = true;
  auto copied = run_process({"/bin/cat"}, kGenerous, options);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->exit_code, 0);
  EXPECT_EQ(copied->output, input);
}

TEST_F(ProcessTest, ChildThatStopsReadingEndsNormally) {
  ProcessOptions options;
  options.standard_input = std::string(1 << 20, 'x');
  auto ended = run_process(shell("exit 0"), kGenerous, options);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0);
}

TEST_F(ProcessTest, ChildPastItsTimeLimitIsEnded) {
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"sleeps", note_pid("child") + "exec sleep 30"},
      {"ignores SIGTERM", note_pid("child") + "trap '' TERM; while :; do sleep 0.05; done"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(folder_.at("child"));
    auto ended = run_process(shell(c.script), kShort);
    ASSERT_FALSE(ended) << c.what;
    EXPECT_EQ(ended.error().failure, ProcessFailure::timed_out) << c.what;
    EXPECT_EQ(firewall_status_of(ended.error()), 0x8007006Eu) << c.what;  // ETIMEDOUT
    EXPECT_TRUE(gone("child")) << c.what;
  }
}

TEST_F(ProcessTest, OwnGroupEndsWhatTheChildStarted) {
  ProcessOptions options;
  options.capture_output = true;
  options.own_process_group = true;
  // The grandchild holds the output pipe open as well.
  auto ended = run_process(shell(note_pid("child") + "sleep 30 & " + note_pid("grandchild", "$!") + "exec sleep 30"),
                           kShort, options);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().failure, ProcessFailure::timed_out);
  EXPECT_TRUE(gone("child"));
  EXPECT_TRUE(gone("grandchild"));
}

// The leader ends on SIGTERM; a member of its group ignores it and is no
// longer below it (the subshell that started it ended), as a firewall
// manager's helper may be. The member must not outlive the call, with or
// without a reaper of the child's own.
TEST_F(ProcessTest, AGroupMemberThatIgnoresSigtermGoesWithTheGroup) {
  for (const bool below_a_reaper : {false, true}) {
    SCOPED_TRACE(below_a_reaper ? "below a reaper" : "group only");
    std::filesystem::remove(folder_.at("grandchild"));
    ProcessOptions options;
    options.own_process_group = true;
    options.end_what_it_leaves = below_a_reaper;
    const std::string member =
        "/bin/sh -c '" + note_pid("grandchild") + "trap \"\" TERM; while :; do sleep 0.05; done'";
    auto ended = run_process(shell("( " + member + " & ); exec sleep 30"), kShort, options);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().failure, ProcessFailure::timed_out);
    auto pid = pid_of("grandchild");
    ASSERT_TRUE(pid) << "the member never started";
    const bool member_gone =
        mirn::testing::eventually([&] { return process_gone(*pid); }, milliseconds{1}, std::chrono::seconds{5});
    // A survivor would hold the test's output open for good.
    if (!member_gone) kill(*pid, SIGKILL);
    EXPECT_TRUE(member_gone) << "the member outlived the call";
  }
}

TEST_F(ProcessTest, OutputHeldOpenByAGrandchildDoesNotHoldTheCall) {
  ProcessOptions options;
  options.capture_output = true;
  auto ended = run_process(shell("sleep 30 & " + note_pid("grandchild", "$!") + "echo done"), kGenerous, options);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0);
  EXPECT_EQ(ended->output, "done\n");
  auto grandchild = pid_of("grandchild");
  ASSERT_TRUE(grandchild);
  EXPECT_FALSE(process_gone(*grandchild));
}

TEST_F(ProcessTest, WhatTheChildLeftGoesWithItWhereverItMoved) {
  // This process reaps no orphans: what leaves the child's group by a
  // session of its own is handed to init as soon as its parent ends.
  ASSERT_FALSE(reaps_orphans());
  struct Escape {
    const char* what;
    std::string starts;
  };
  const std::string grandchild = "sleep 600 </dev/null >/dev/null 2>&1 & " + note_pid("grandchild", "$!");
  const Escape escapes[] = {
      {"moves to a group of its own", "perl -e 'setpgrp; exec @ARGV' " + grandchild},
      {"calls setsid and forks again", "setsid sh -c '" + grandchild + "' </dev/null >/dev/null 2>&1; "},
  };
  struct End {
    const char* what;
    const char* then;
    milliseconds limit;
  };
  // The bound leaves time to start perl on a busy core.
  const milliseconds bound{5000};
  const End ends[] = {{"at the bound", "exec sleep 30", bound}, {"at its own end", "echo done; exit 3", kGenerous}};
  for (const auto& escape : escapes) {
    for (const auto& end : ends) {
      const std::string what = std::string(escape.what) + ", " + end.what;
      std::filesystem::remove(folder_.at("grandchild"));
      ProcessOptions options;
      options.capture_output = true;
      options.own_process_group = true;
      options.end_what_it_leaves = true;
      // Until the grandchild has noted its id, so that it has left the group.
      const std::string wait_for_note = "until [ -s " + folder_.at("grandchild") + " ]; do sleep 0.05; done; ";
      // The child's parent is the reaper this process has none of its own without.
      auto ended = run_process(shell(note_pid("reaper", "$PPID") + escape.starts + wait_for_note + end.then), end.limit,
                               options);
      if (end.limit == bound) {
        ASSERT_FALSE(ended) << what;
        EXPECT_EQ(ended.error().failure, ProcessFailure::timed_out) << what;
      } else {
        // The child's own end and output come through as they are.
        ASSERT_TRUE(ended) << what;
        EXPECT_EQ(ended->exit_code, 3) << what;
        EXPECT_EQ(ended->output, "done\n") << what;
      }
      // Ended before the call returned.
      const auto left = pid_of("grandchild");
      ASSERT_TRUE(left) << what;
      EXPECT_TRUE(mirn::testing::HeldProcess(*left).ends_within(milliseconds{0})) << what;
      // And the reaper with it, which holds our output for as long as it lives.
      const auto reaper = pid_of("reaper");
      ASSERT_TRUE(reaper) << what;
      ASSERT_NE(*reaper, getpid()) << what;
      ASSERT_TRUE(mirn::testing::HeldProcess(*reaper).ends_within(std::chrono::seconds{20}))
          << what << ": the reaper outlived the call";
    }
  }
}

TEST_F(ProcessTest, StopRequestEndsTheChild) {
  std::stop_source stop;
  ProcessOptions options;
  options.stop = stop.get_token();
  std::thread stopper([&] {
    (void)mirn::testing::eventually([&] { return pid_of("child").has_value(); });
    stop.request_stop();
  });
  auto ended = run_process(shell(note_pid("child") + "exec sleep 30"), kGenerous, options);
  stopper.join();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().failure, ProcessFailure::stopped);
  EXPECT_TRUE(gone("child"));

  // A stop that came before the start ends the child as soon as it runs.
  std::filesystem::remove(folder_.at("child"));
  auto late = run_process(shell("exec sleep 30"), kGenerous, options);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().failure, ProcessFailure::stopped);
}

}  // namespace
}  // namespace mirn::platform
