/*
 * Runs the configure_firewall command through the same dispatch the page uses, mostly with the
 * real configuration chain and a shell script in the place of pkexec. The script leaves traces in
 * the test folder, a marker file or its process id, from which the tests tell whether a child ran,
 * waits or has ended. Log lines, the cached firewall status and the count of firewall checks show
 * what a run left behind. The later tests keep a child waiting on purpose and require that status
 * reads, snapshots and quitting are answered meanwhile.
 */
#include "app/commands/configure_firewall.h"

#include <sys/stat.h>

#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "network/firewall_configure.h"
#include "platform/firewall/record_file.h"
#include "service_fixture.h"
#include "support/eventually.h"

namespace mirn::app::testing {
namespace {

using ::testing::EndsWith;

// Offers two kinds of launcher, one that runs a given script body and one that hangs. Both end in
// make_state, so a test picks its launcher first and changes settings or the cache afterwards.
class ConfigureFirewallTest : public ServiceFixture {
 protected:
  // An executable script in the test folder.
  std::string script(const std::string& name, const std::string& body) {
    auto path = folder_.path() + "/" + name;
    // The temporary stream closes at the end of this statement. The script has to be closed before
    // it is run, since Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The real configuration chain with a stand-in for pkexec.
  void use_launcher(const std::string& body) {
    // The marker is touched before the body, so it exists even when the body exits with an error
    // or replaces the shell through exec.
    auto launcher = script("pkexec", "touch '" + marker() + "'\n" + body);
    auto system = counting_system();
    // The lambdas hold their own copies of the launcher path, because they run after this function
    // has returned.
    system.configure_firewall = [launcher](std::uint16_t port, std::stop_token stop) {
      network::FirewallConfigureSteps steps;
      steps.elevate = [launcher](std::uint16_t port, std::stop_token stop) {
        return network::run_elevated_firewall_configure(port, network::ElevationMode{false, launcher}, stop);
      };
      // An empty pause keeps the chain's waiting steps from costing the test any time.
      steps.pause = [](std::chrono::milliseconds) {};
      return network::configure_firewall_blocking(port, stop, steps);
    };
    make_state({}, std::move(system));
  }
  // The real chain with a stand-in for pkexec whose dialog nobody answers:
  // it notes its process id and sleeps, until the run's limit ends it.
  void use_unanswered_dialog(std::chrono::milliseconds run_limit) {
    // $$ is the shell's process id, and exec keeps that id for sleep. Without exec, ending the
    // noted process would leave sleep running as its orphan.
    auto launcher = script("pkexec", "echo $$ > '" + child_pid_file() + "'\nexec sleep 120");
    auto system = counting_system();
    system.configure_firewall = [launcher, run_limit](std::uint16_t port, std::stop_token stop) {
      network::FirewallConfigureSteps steps;
      steps.elevate = [launcher, run_limit](std::uint16_t port, std::stop_token stop) {
        return network::run_elevated_firewall_configure(port, network::ElevationMode{false, launcher, run_limit}, stop);
      };
      return network::configure_firewall_blocking(port, stop, steps);
    };
    make_state({}, std::move(system));
  }
  std::string child_pid_file() const { return folder_.path() + "/child-pid"; }
  // Empty while the file is missing and also while it is still blank: the shell creates it before
  // echo has written the number, and a read in between must not count as an id.
  std::optional<pid_t> child_pid() const {
    std::ifstream file(child_pid_file());
    pid_t pid = 0;
    if (file >> pid) return pid;
    return std::nullopt;
  }
  bool child_waits() const {
    return mirn::testing::eventually([&] { return child_pid().has_value(); });
  }
  // Gone, or a zombie that only waits for its parent to take it.
  bool child_gone() const {
    // Needs a child id that was already written, so callers wait with child_waits first; the id is
    // dereferenced without a check.
    return mirn::testing::eventually([&] {
      std::ifstream stat("/proc/" + std::to_string(*child_pid()) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      // The state letter follows the program name, which stands in parentheses and may contain
      // some itself, hence the search from the end. For "4711 (sleep) S 1" the closing parenthesis
      // plus two gives "S".
      return line.substr(line.rfind(')') + 2, 1) == "Z";
    });
  }

  // Sends a command as the bridge does; its answer when it came within `limit`.
  std::optional<Reply> call_within(std::string_view name, std::string_view args, std::chrono::milliseconds limit) {
    auto answer = dispatch(name, args);
    // Giving up does not cancel the command. The future comes from a promise, so dropping it does
    // not block either, and a late answer still finds its promise alive through the callback.
    if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }
  std::shared_future<Reply> dispatch(std::string_view name, std::string_view args = "{}") {
    // Shared because the callback can run after this function has returned. The promise takes one
    // value, so a second answer to the same command would throw.
    auto answered = std::make_shared<std::promise<Reply>>();
    std::shared_future<Reply> future = answered->get_future().share();
    dispatch_command(state_, name, args, [answered](PageReply reply) {
      answered->set_value({reply.kind, std::move(reply.body)});
    });
    return future;
  }

  std::string marker() const { return folder_.path() + "/launcher-ran"; }
  bool launcher_ran() const { return std::filesystem::exists(marker()); }

  // Asks through the snapshot command itself, so the value comes from the cache or from a new
  // check just as it does for the page, and a new check raises firewall_checks.
  nlohmann::json snapshot_firewall() {
    auto reply = call("get_app_snapshot");
    EXPECT_EQ(reply.kind, PageReply::Kind::result) << reply.body;
    return nlohmann::json::parse(reply.body)["firewall"];
  }
};

TEST_F(ConfigureFirewallTest, RefusedWhileAServiceRunsWithoutStartingAChild) {
  use_launcher("exit 0");
  install_service([](auto) { return waiting_run_loop(); }, false);
  EXPECT_EQ(call("configure_firewall"),
            command_error_reply(R"({"code":"SERVICE_ALREADY_RUNNING","message":"Die Firewallregel kann nur bei )"
                                R"(gestopptem Dienst geändert werden.","context":null})"));
  // The error alone would not show that the refusal came first; the missing marker does.
  EXPECT_FALSE(launcher_ran());
}

TEST_F(ConfigureFirewallTest, PortsBelow1024AreRefusedBeforeAnyChild) {
  struct Case {
    std::function<void(settings::AppSettings&)> edit;
    bool refused;
  };
  // A port in the profile's overrides wins over the general one, in both directions: 8000 with an
  // override of 1023 is refused, while 80 with an override of 1024 is let through.
  const Case cases[] = {
      {[](auto& s) { s.port = 80; }, true},
      {[](auto& s) { s.port = 1023; }, true},
      {[](auto& s) { s.port = 8000, s.profiles[0].overrides.port = 1023; }, true},
      {[](auto& s) { s.port = 80, s.profiles[0].overrides.port = 1024; }, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The allowed case still fails in the end, since 126 is pkexec's exit status for a dismissed
    // dialog. That is why only the marker is checked for it.
    use_launcher("exit 126");
    edit_settings(cases[i].edit);
    // The cases share one folder, so a marker from an earlier case has to go before the next call.
    std::filesystem::remove(marker());
    auto reply = call("configure_firewall");
    if (cases[i].refused) {
      EXPECT_EQ(reply, command_error_reply(R"({"code":"SETTINGS_INVALID","message":"Der Port muss zwischen 1024 )"
                                           R"(und 65535 liegen.","context":null})"))
          << i;
    }
    EXPECT_EQ(launcher_ran(), !cases[i].refused) << i;
  }
}

TEST_F(ConfigureFirewallTest, DismissedElevationFailsLoggedAndLeavesTheCachedStatus) {
  use_launcher("exit 126");
  auto before = snapshot_firewall();
  // Empties the log, so that the lines taken below come from the configuration alone.
  mirn::testing::recording_log().take();
  EXPECT_EQ(call("configure_firewall"),
            command_error_reply(R"({"code":"FIREWALL_CONFIGURATION_FAILED","message":"Die Firewallregel konnte )"
                                R"(nicht eingerichtet werden.","context":null})"));
  auto lines = mirn::testing::recording_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text, EndsWith("error_code=FirewallConfigurationFailed operation=\"firewall configuration\""));
  EXPECT_EQ(snapshot_firewall(), before);
  // The first snapshot made this one check. The second was answered from the cache, which the
  // failed run had neither cleared nor aged.
  EXPECT_EQ(firewall_checks, 1);
}

TEST_F(ConfigureFirewallTest, UnconfirmedRuleFailsAndTheNextSnapshotShowsItFromTheCache) {
  // The child creates a rule for another program file (the probe's own), so
  // the rule exists but does not match this program.
  use_launcher(std::string("exec '") + MIRN_INTERNAL_MODE_PROBE + "' \"$2\" \"$3\"");
  mirn::testing::recording_log().take();
  EXPECT_EQ(call("configure_firewall"),
            command_error_reply(R"({"code":"FIREWALL_CONFIGURATION_FAILED","message":"Die Firewallregel wurde )"
                                R"(angelegt, konnte danach aber nicht bestätigt werden.","context":null})"));
  auto lines = mirn::testing::recording_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text, EndsWith("operation=\"firewall verification\""));
  auto firewall = snapshot_firewall();
  EXPECT_EQ(firewall["configured"], false);
  EXPECT_EQ(firewall["programPath"], MIRN_INTERNAL_MODE_PROBE);
  EXPECT_EQ(firewall["detail"],
            "Die vorhandenen Firewallregeln passen nicht vollständig zu Programmpfad, Port und Sicherheitsumfang.");
  // The snapshot needed no check of its own: the failed command had already stored the status it
  // found.
  EXPECT_EQ(firewall_checks, 0);
}

TEST_F(ConfigureFirewallTest, ConfirmedStatusIsTheAnswerAndIsCachedForItsPort) {
  make_state();
  // Replaces the whole chain with a fixed answer. The port is the one the command passes in, so
  // the 8765 in the expected JSON also shows which port the settings gave.
  set_configure_answer([](std::uint16_t port) -> std::expected<network::FirewallStatus, std::string> {
    return network::FirewallStatus{true, "/usr/bin/mirn", port,
                                   "Firewallregel ist für MIRN und TCP-Port 8765 eingerichtet."};
  });
  EXPECT_EQ(call("configure_firewall"),
            result(R"({"configured":true,"programPath":"/usr/bin/mirn","port":8765,)"
                   R"("detail":"Firewallregel ist für MIRN und TCP-Port 8765 eingerichtet.","ruleNeeded":true})"));
  EXPECT_EQ(snapshot_firewall()["configured"], true);
  EXPECT_EQ(firewall_checks, 0);
  // Another port is not answered from that entry.
  edit_settings([](settings::AppSettings& s) { s.port = 9000; });
  EXPECT_EQ(snapshot_firewall()["configured"], false);
  // The entry was stored for 8765, so a snapshot for 9000 has to look anew, which is the first
  // check in this test.
  EXPECT_EQ(firewall_checks, 1);
}

TEST_F(ConfigureFirewallTest, FailedJobIsLoggedAsTheTask) {
  make_state();
  set_configure_answer([](std::uint16_t) -> std::expected<network::FirewallStatus, std::string> {
    // Thrown inside the blocking job, so the fault has to cross from there to the command, which
    // turns it into an ordinary command error.
    throw std::runtime_error("pool job broke");
  });
  mirn::testing::recording_log().take();
  EXPECT_EQ(call("configure_firewall").kind, PageReply::Kind::command_error);
  auto lines = mirn::testing::recording_log().take();
  // The job's fault is logged once where the job ends; the command then
  // logs its own failure.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Blocking job ended with a fault error=pool job broke");
  EXPECT_THAT(lines[1].text, EndsWith("operation=\"firewall task\""));
}

// Well below the run limit of 3000 ms used below, so a read that waited for the child to end would
// miss it.
constexpr std::chrono::milliseconds kAnswerWithin{1000};
constexpr std::chrono::seconds kGenerous{60};  // only keeps a broken test from hanging
constexpr const char* kConfigurationFailed =
    R"({"code":"FIREWALL_CONFIGURATION_FAILED","message":"Die Firewallregel konnte nicht eingerichtet werden.",)"
    R"("context":null})";

TEST_F(ConfigureFirewallTest, ReadsAnswerWhileTheChildWaitsAndItsLimitEndsIt) {
  use_unanswered_dialog(std::chrono::milliseconds{3000});
  auto before = call("get_app_snapshot");
  ASSERT_EQ(before.kind, PageReply::Kind::result) << before.body;
  // A stale cache sends the snapshot's firewall refresh to the operation lock.
  clock_->advance(std::chrono::seconds{10});

  auto configuring = dispatch("configure_firewall");
  // The reads mean something only once the child is running; sent earlier, they could be answered
  // before the configuration had begun.
  ASSERT_TRUE(child_waits());
  auto status = call_within("get_service_status", "{}", kAnswerWithin);
  ASSERT_TRUE(status) << "the status read waited for the configuration";
  EXPECT_EQ(status->body, R"({"state":"stopped","serviceId":null,"url":null,"accessCode":null,"startedAt":null,)"
                          R"("activeTransfers":0,"sessions":[],"transfers":[],"error":null})");
  auto snapshot = call_within("get_app_snapshot", "{}", kAnswerWithin);
  ASSERT_TRUE(snapshot) << "the snapshot waited for the configuration";
  // The last known values: the same as before the configuration began.
  EXPECT_EQ(snapshot->body, before.body);
  // A wait of zero only asks for the state. The configuration is still open, so both reads were
  // answered while it ran.
  EXPECT_EQ(configuring.wait_for(std::chrono::seconds{0}), std::future_status::timeout);

  ASSERT_EQ(configuring.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(configuring.get(), command_error_reply(kConfigurationFailed));
  EXPECT_TRUE(child_gone());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/firewall-rules.json"));
  // Once the lock is free the reads look again.
  EXPECT_EQ(call("get_app_snapshot").kind, PageReply::Kind::result);
  // One check for the first snapshot and one for the last. The snapshot taken during the
  // configuration added none, although the cache was stale.
  EXPECT_EQ(firewall_checks, 2);
}

TEST_F(ConfigureFirewallTest, ReadsWhileANewPortIsConfiguredDoNotShowTheOldPortsStatus) {
  // This test does not wait for the run limit; it ends the configuration itself further down.
  use_unanswered_dialog(platform::kElevatedRunLimit);
  // Fills the cache by hand with a fresh, confirmed status for 8765, under its lock as other users
  // of the cache may run on other threads.
  if (auto cache = state_->firewall_cache.lock()) {
    (*cache)->status = {true, "/usr/bin/mirn", 8765, "Firewallregel ist für MIRN und TCP-Port 8765 eingerichtet."};
    (*cache)->checked_at = clock_->monotonic_now();
    (*cache)->port = 8765;
  }
  // Makes sure the entry is in use before the port changes; otherwise the later "false" would
  // prove nothing.
  ASSERT_EQ(snapshot_firewall()["configured"], true);
  edit_settings([](settings::AppSettings& s) { s.port = 9000; });

  auto configuring = dispatch("configure_firewall");
  ASSERT_TRUE(child_waits());
  auto snapshot = call_within("get_app_snapshot", "{}", kAnswerWithin);
  ASSERT_TRUE(snapshot) << "the snapshot waited for the configuration";
  // The port is null, neither 8765 nor 9000: with no entry for the new port and no check possible
  // meanwhile, the snapshot says that nothing is known yet.
  EXPECT_EQ(nlohmann::json::parse(snapshot->body)["firewall"],
            nlohmann::json::parse(R"({"configured":false,"programPath":null,"port":null,)"
                                  R"("detail":"Firewallstatus wurde noch nicht geprüft.","ruleNeeded":true})"));
  EXPECT_EQ(firewall_checks, 0);

  // Ends the waiting child from outside; the pending command then still gets its usual failure
  // answer.
  EXPECT_TRUE(end_firewall_configuration(*state_));
  ASSERT_EQ(configuring.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(configuring.get(), command_error_reply(kConfigurationFailed));
  EXPECT_TRUE(child_gone());
}

TEST_F(ConfigureFirewallTest, QuitEndsAWaitingChildAndExitsAtOnce) {
  use_unanswered_dialog(platform::kElevatedRunLimit);
  auto configuring = dispatch("configure_firewall");
  ASSERT_TRUE(child_waits());
  // The child would sleep for 120 seconds, so an answer within a second shows that quitting does
  // not wait for it.
  auto quit = call_within("quit_app", R"({"force":false,"discardUnsaved":false})", kAnswerWithin);
  ASSERT_TRUE(quit) << "the quit waited for the configuration";
  EXPECT_EQ(*quit, result("null"));
  EXPECT_EQ(shell_->calls_of("exit"), (std::vector<mirn::testing::ShellCall>{{"exit", "0", {}}}));

  // The command that was under way is answered even though the app has already been told to exit.
  ASSERT_EQ(configuring.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(configuring.get(), command_error_reply(kConfigurationFailed));
  EXPECT_TRUE(child_gone());
}

}  // namespace
}  // namespace mirn::app::testing
