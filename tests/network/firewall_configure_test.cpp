/*
 * Exercises the firewall setup at three depths: configure_firewall_blocking with injected steps,
 * run_elevated_firewall_configure with shell scripts in place of pkexec, and
 * platform::run_elevated with a script as the child itself. The setup elevates first and checks
 * the status only once that has succeeded, so an elevation error reaches the caller as it is. The
 * scripts answer through exit codes and through files holding process ids, which the tests use to
 * time a stop and to see that a run leaves nothing behind. A stop comes from a second thread, as
 * the call under test blocks, and that thread is joined before the assertions.
 */
#include "network/firewall_configure.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/elevation.h"
#include "support/eventually.h"
#include "support/process_gone.h"
#include "temp_dir.h"

namespace mirn::network {
namespace {

FirewallStatus status(bool configured) {
  FirewallStatus status;
  status.configured = configured;
  return status;
}

// Scripted steps that count what the setup does. The lambdas hold `this`, so a Recorder has to
// outlive the steps it hands out. One check more than there are answers throws from at() instead
// of reading past the end.
struct Recorder {
  std::vector<FirewallStatus> answers;
  int checks = 0;
  std::vector<std::chrono::milliseconds> pauses;

  FirewallConfigureSteps steps(std::expected<void, std::string> elevation) {
    return FirewallConfigureSteps{
        .elevate = [elevation](std::uint16_t, std::stop_token) { return elevation; },
        .check = [this](std::uint16_t) { return answers.at(static_cast<std::size_t>(checks++)); },
        .pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); },
    };
  }
};

TEST(FirewallConfigure, FailedElevationChecksNothing) {
  Recorder recorder;
  // The default stop token has no source behind it, so no stop can arrive. With `answers` empty,
  // even a single check would throw.
  auto result = configure_firewall_blocking(8765, {}, recorder.steps(std::unexpected(std::string("nein"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "nein");
  EXPECT_EQ(recorder.checks, 0);
}

TEST(FirewallConfigure, ChecksUpToThreeTimes) {
  Recorder second_ok;
  // The third answer would turn the result back to false if the checks went on after the first
  // success.
  second_ok.answers = {status(false), status(true), status(false)};
  auto early = configure_firewall_blocking(8765, {}, second_ok.steps({}));
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->configured);
  EXPECT_EQ(second_ok.checks, 2);
  EXPECT_EQ(second_ok.pauses, std::vector{std::chrono::milliseconds{200}});

  Recorder never;
  // The fourth answer is a success that has to stay unread: three checks with a pause between them
  // make two pauses, and the last false is the result.
  never.answers = {status(false), status(false), status(false), status(true)};
  auto late = configure_firewall_blocking(8765, {}, never.steps({}));
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->configured);
  EXPECT_EQ(never.checks, 3);
  EXPECT_EQ(never.pauses.size(), 2u);
}

class ElevationTest : public ::testing::Test {
 protected:
  // A stand-in program: a shell script with the given body.
  std::string script(const std::string& name, const std::string& body) {
    auto path = dir_.path() / name;
    // The stream is a temporary, closed at the end of this statement. Still open for writing, the
    // script could not be executed (ETXTBSY).
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path.string();
  }
  // A stand-in for pkexec that ends with the given code.
  std::string fake_pkexec(int exit_code) {
    // The code is part of the file name, so several fakes can stand side by side in one test's
    // folder.
    return script("pkexec-" + std::to_string(exit_code), "exit " + std::to_string(exit_code));
  }
  test::TempDir dir_;
};

// Codes 126 and 127 are pkexec's own and get their own messages, while another nonzero code is
// reported by number. A path that does not exist fails at the start with ENOENT, the 2 in the
// first message.
TEST_F(ElevationTest, MapsHowTheElevatedRunEnded) {
  struct Case {
    std::string pkexec;
    std::string error;
  } cases[] = {
      {(dir_.path() / "missing").string(), "Die Administratorabfrage konnte nicht geöffnet werden (Systemfehler 2)."},
      {fake_pkexec(126), "Die Administratorabfrage wurde abgebrochen."},
      {fake_pkexec(127), "Die Administratorabfrage konnte nicht geöffnet werden (Systemfehler 127)."},
      {fake_pkexec(1), "Das System konnte die Firewallaktion nicht ausführen (Fehlercode 1)."},
      {fake_pkexec(0), ""},
  };
  for (const auto& c : cases) {
    auto result = run_elevated_firewall_configure(8765, ElevationMode{.already_root = false, .pkexec = c.pkexec});
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.pkexec;
  }
  // The fake would exit with 0, so the error can only come from the port check: 1023 is one below
  // the lowest port allowed.
  auto low = run_elevated_firewall_configure(1023, ElevationMode{.already_root = false, .pkexec = fake_pkexec(0)});
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error(), "Der Port muss zwischen 1024 und 65535 liegen.");
}

TEST_F(ElevationTest, PkexecGetsTheOwnPathAndTheInternalSwitch) {
  auto own_path = current_program_path();
  ASSERT_TRUE(own_path);
  // Three arguments are expected: program path, switch and port. A mismatch ends in 5, which comes
  // back as an error, and the single quotes keep a path with spaces in one piece.
  auto pkexec = script("pkexec-args", "[ \"$#\" = 3 ] && [ \"$1\" = '" + *own_path +
                                          "' ] && [ \"$2\" = --mirn-internal-firewall-configure ] && "
                                          "[ \"$3\" = 8765 ] && exit 0\nexit 5");
  auto result = run_elevated_firewall_configure(8765, ElevationMode{.already_root = false, .pkexec = pkexec});
  // The message is evaluated only when the expectation fails, which matters because error() may
  // not be read while the result holds a value.
  EXPECT_TRUE(result) << result.error();
}

TEST_F(ElevationTest, AsRootTheChildRunsDirectlyAndKeepsItsCode) {
  // 126 from the child itself is its own exit code, not a dismissed dialog.
  auto child = script("child",
                      "[ \"$#\" = 2 ] && [ \"$1\" = --mirn-internal-firewall-configure ] && "
                      "[ \"$2\" = 8765 ] && exit 126\nexit 5");
  // Called directly to see the raw exit code rather than a message. The pkexec path leads nowhere,
  // so the run can succeed only by starting the child itself, which then gets two arguments and no
  // program path.
  auto ended = platform::run_elevated(platform::ElevationRequest{
      .program = child,
      .arguments = {"--mirn-internal-firewall-configure", "8765"},
      .already_root = true,
      .pkexec = (dir_.path() / "missing").string(),
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 126);
}

using mirn::testing::process_gone;

TEST_F(ElevationTest, RunThatOutlivesItsLimitIsEndedAndFails) {
  // A dialog nobody answers.
  const auto pid_file = dir_.path() / "pid";
  // `exec` turns the shell into the sleep under the same process id, so the noted id is that of
  // the process that has to be gone.
  auto pkexec = script("pkexec-waits", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
  auto result = run_elevated_firewall_configure(
      8765, ElevationMode{.already_root = false, .pkexec = pkexec, .time_limit = std::chrono::milliseconds{1000}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Auf die Administratoraktion konnte nicht gewartet werden.");
  pid_t pid = 0;
  ASSERT_TRUE(std::ifstream(pid_file) >> pid);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ElevationTest, StopRequestEndsTheRunAndNothingIsChecked) {
  const auto pid_file = dir_.path() / "pid";
  auto pkexec = script("pkexec-waits", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
  std::stop_source stop;
  std::thread stopper([&] {
    // Once the id is written: the file exists a moment before.
    (void)mirn::testing::eventually([&] {
      pid_t noted = 0;
      return static_cast<bool>(std::ifstream(pid_file) >> noted);
    });
    stop.request_stop();
  });
  int checks = 0;
  FirewallConfigureSteps steps;
  steps.elevate = [&](std::uint16_t port, std::stop_token token) {
    return run_elevated_firewall_configure(port, ElevationMode{.already_root = false, .pkexec = pkexec}, token);
  };
  // This check would report success, so a setup that went on after the stop would show in both the
  // result and the counter.
  steps.check = [&](std::uint16_t) {
    ++checks;
    return status(true);
  };
  auto result = configure_firewall_blocking(8765, stop.get_token(), steps);
  // Joined before the first ASSERT, which returns on failure: destroying a joinable thread would
  // terminate the whole test program.
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Auf die Administratoraktion konnte nicht gewartet werden.");
  EXPECT_EQ(checks, 0);
  pid_t pid = 0;
  ASSERT_TRUE(std::ifstream(pid_file) >> pid);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ElevationTest, EndOfARunAsRootEndsWhatItsChildStartedInGroupsOfTheirOwn) {
  // As the internal mode runs a manager: in a group of its own, and the manager runs a program of its own.
  const auto manager_pid = dir_.path() / "manager";
  const auto program_pid = dir_.path() / "program";
  // perl changes its group and then becomes the inner shell by exec, so `$!` in the outer script
  // stays the manager's id. Each shell waits for what it started, which keeps the chain child,
  // manager, sleep alive until the run is ended.
  auto child =
      script("child", "perl -e 'setpgrp; exec @ARGV' /bin/sh -c 'sleep 60 & echo $! > \"" + program_pid.string() +
                          "\"; wait' &\necho $! > '" + manager_pid.string() + "'\nwait");
  struct Case {
    const char* what;
    std::chrono::milliseconds time_limit;
    bool stop;
  };
  const auto both_noted = [&] {
    pid_t program = 0;
    pid_t manager = 0;
    return static_cast<bool>(std::ifstream(program_pid) >> program) &&
           static_cast<bool>(std::ifstream(manager_pid) >> manager);
  };
  const auto run = [&](const Case& c) {
    // Ids left by an earlier attempt would satisfy both_noted at once and let the stop come too
    // early.
    std::filesystem::remove(manager_pid);
    std::filesystem::remove(program_pid);
    std::stop_source stop;
    std::atomic<bool> ended_run = false;
    // Once both ids are noted: the script notes the manager's after the program has noted its own.
    std::thread stopper([&] {
      (void)mirn::testing::eventually([&] { return ended_run.load() || both_noted(); });
      if (c.stop) stop.request_stop();
    });
    auto ended = platform::run_elevated(platform::ElevationRequest{
        .program = child, .arguments = {}, .already_root = true, .time_limit = c.time_limit, .stop = stop.get_token()});
    // Releases the stopper when the run ended before both ids were noted; otherwise the join would
    // last until the polling gives up.
    ended_run = true;
    stopper.join();
    return ended;
  };
  // On a starved core a short bound can pass before the script has started
  // its program and noted both ids; such a run shows nothing, and the bound
  // is doubled until one passes after them.
  const Case cases[] = {{"the bound passes", std::chrono::milliseconds{1500}, false},
                        {"a stop", platform::kElevatedRunLimit, true}};
  for (auto c : cases) {
    auto ended = run(c);
    // The bound goes 1500, 3000, 6000 ms and so on, and the retries end once it reaches
    // kElevatedRunLimit. The stop case needs none, as its stop waits for the ids.
    while (!c.stop && !both_noted() && c.time_limit < platform::kElevatedRunLimit) {
      c.time_limit *= 2;
      ended = run(c);
    }
    ASSERT_FALSE(ended) << c.what;
    EXPECT_EQ(ended.error().failure,
              c.stop ? platform::ElevationFailure::stopped : platform::ElevationFailure::timed_out)
        << c.what;
    for (const auto& file : {manager_pid, program_pid}) {
      pid_t pid = 0;
      ASSERT_TRUE(std::ifstream(file) >> pid) << c.what;
      EXPECT_TRUE(mirn::testing::eventually([&] { return process_gone(pid); })) << c.what << ": " << file.filename();
      // Only after a failed expectation: keeps a surviving sleep from outliving the test.
      if (!process_gone(pid)) kill(pid, SIGKILL);
    }
  }
}

// A child run as root that ignores SIGTERM, as do all it starts: one that
// left its group and lost its parent (a member of the session, below no
// process of the run), one that left the session while still below the
// child. A stop ends them all.
TEST_F(ElevationTest, EndOfARunAsRootReachesMembersOutsideItsGroupAndWhatLeftItsSession) {
  const auto at = [&](const char* name) { return (dir_.path() / name).string(); };
  // The id is written aside and renamed, so the final name appears with its content complete.
  // Inside the single-quoted `sh -c` parts `$$` is expanded by the inner shell and gives that
  // process's id, not the leader's.
  const auto note = [&](const char* name) {
    return "echo $$ > " + at(name) + ".tmp && mv " + at(name) + ".tmp " + at(name) + "; ";
  };
  const char* names[] = {"leader", "outside_the_group", "outside_the_session"};
  // An ignored signal stays ignored across fork and exec, so the one trap covers perl, setsid and
  // the sleeps. The parenthesised subshell exits at once and orphans the process it put in the
  // background. The sleeps last 600 s, far beyond the 20 s polls, so none can pass as ended by
  // running out.
  auto child =
      script("child", "exec 2>/dev/null\ntrap '' TERM\n" + note("leader") + "(perl -e 'setpgrp; exec @ARGV' sh -c '" +
                          note("outside_the_group") + "exec sleep 600' &)\nsetsid sh -c '" +
                          note("outside_the_session") + "exec sleep 600' &\nwhile :; do sleep 0.05; done");
  const auto pid_of = [&](const char* name) -> std::optional<pid_t> {
    pid_t pid = 0;
    if (std::ifstream(at(name)) >> pid) return pid;
    return std::nullopt;
  };
  std::stop_source stop;
  std::atomic<bool> all_noted = false;
  std::thread stopper([&] {
    all_noted = mirn::testing::eventually(
        [&] { return pid_of("leader") && pid_of("outside_the_group") && pid_of("outside_the_session"); },
        std::chrono::milliseconds{5}, std::chrono::seconds{20});
    stop.request_stop();
  });
  auto ended = platform::run_elevated(
      platform::ElevationRequest{.program = child, .arguments = {}, .already_root = true, .stop = stop.get_token()});
  stopper.join();
  // Has to come before the pid_of results are dereferenced below, which are empty for a file
  // without an id.
  ASSERT_TRUE(all_noted) << "the child did not start its processes";
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().failure, platform::ElevationFailure::stopped);
  const auto all_gone = [&] {
    return std::all_of(std::begin(names), std::end(names),
                       [&](const char* name) { return process_gone(*pid_of(name)); });
  };
  (void)mirn::testing::eventually(all_gone, std::chrono::milliseconds{5}, std::chrono::seconds{20});
  for (const char* name : names) {
    const pid_t pid = *pid_of(name);
    EXPECT_TRUE(process_gone(pid)) << name << " still runs";
    if (!process_gone(pid)) kill(pid, SIGKILL);
  }
}

TEST_F(ElevationTest, ChildStartsWithSignalsUnblockedAndAtTheirDefaults) {
  // Only the standard signals: glibc keeps two real-time signals of its own.
  auto child = script("signals",
                      "mask() { sed -n \"s/^$1:[[:space:]]*//p\" /proc/$$/status; }\n"
                      "[ $((0x$(mask SigBlk) & 0x7fffffff)) = 0 ] || exit 3\n"
                      "[ $((0x$(mask SigIgn) & 0x7fffffff)) = 0 ] || exit 4\nexit 0");
  std::expected<int, platform::ElevationError> ended;
  // As from a blocking-pool thread: every signal blocked, SIGPIPE ignored.
  std::thread pool_thread([&] {
    // The mask belongs to this thread alone and goes with it, whereas the SIGPIPE action is shared
    // by the whole process and is therefore put back after the run.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    ended = platform::run_elevated(platform::ElevationRequest{.program = child, .arguments = {}, .already_root = true});
    sigaction(SIGPIPE, &previous, nullptr);
  });
  pool_thread.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 0);
}

}  // namespace
}  // namespace mirn::network
