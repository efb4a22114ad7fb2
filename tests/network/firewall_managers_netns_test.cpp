// The firewall rule against real firewall managers, each in a host of the
// test's own (network and mount namespaces): a client in a second namespace
// shows whether phones really get through.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "isolated_host.h"
#include "platform/firewall/record_file.h"
#include "support/eventually.h"

namespace mirn::network {
namespace {

using platform::FirewallManager;

constexpr std::uint16_t kPort = 8765;
constexpr const char* kConfigured = "Firewallregel ist für MIRN und TCP-Port 8765 eingerichtet.";
constexpr const char* kNoRule = "Keine passende Firewallregel gefunden.";
constexpr const char* kUnreadableRuleset =
    "Weder firewalld noch ufw ist aktiv; ob eine andere Firewall TCP-Port 8765 blockiert, ließ sich ohne "
    "Administratorrechte nicht prüfen.";
const std::vector<std::string> kPrivateRanges = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};
// The bound of a manager that a test makes hang, as the probe's option: well
// above what a stand-in or the test's own firewalld takes to answer on a
// loaded host, well below the program's bounds (20 s for ufw, 10 s for firewalld).
constexpr const char* kHungUfw = "--ufw-limit-ms=2000";
constexpr const char* kHungNft = "--nft-limit-ms=2000";
constexpr const char* kHungFirewalld = "--firewalld-limit-ms=2000";

std::string host_command_output(const std::string& command) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

bool installed(const char* program) { return access(program, X_OK) == 0; }

struct Status {
  bool configured = false;
  std::string detail;
  bool rule_needed = true;
};

class FirewallManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::IsolatedHost::available()) GTEST_SKIP() << "skipped: needs root, ip netns, unshare and nsenter";
    host_ruleset_ = host_command_output("nft list ruleset");
    host_.emplace();
    ASSERT_TRUE(host_->ready());
    ASSERT_TRUE(host_->listen_on(kPort));
  }

  void TearDown() override {
    if (!host_) return;
    host_.reset();
    EXPECT_EQ(host_command_output("nft list ruleset"), host_ruleset_) << "the host's own ruleset changed";
  }

  std::filesystem::path store() const { return host_->dir() / "rules.json"; }
  std::string bus_address() const { return "unix:path=" + (host_->dir() / "bus").string(); }

  std::string environment() const {
    return "env MIRN_FIREWALL_TEST_STORE=" + store().string() +
           " MIRN_FIREWALL_TEST_MANAGERS=1 DBUS_SYSTEM_BUS_ADDRESS=" + bus_address() + " ";
  }

  // The outer limit keeps a child that waits for good from hanging the test;
  // `hung_manager` (kHungUfw, say) shortens the bound of the manager it names.
  // What the probe printed shows with a failed expectation on its code.
  test::CommandEnd configure(std::string hung_manager = "",
                             std::chrono::seconds outer_limit = std::chrono::seconds{120}) const {
    return host_->run_showing_output("timeout " + std::to_string(outer_limit.count()) + " " + environment() +
                                     MIRN_INTERNAL_MODE_PROBE + " " + hung_manager +
                                     " --mirn-internal-firewall-configure 8765");
  }
  int cleanup() const { return host_->run(environment() + MIRN_FIREWALL_CLEANUP); }

  // The status as the desktop process sees it: as root, or as a user
  // without administrator rights.
  Status status(bool as_root = true, std::uint16_t port = kPort) const {
    std::string user = as_root ? "" : "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    std::string text =
        host_->output(environment() + user + MIRN_INTERNAL_MODE_PROBE + " --status " + std::to_string(port));
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return {false, "unreadable status: " + text};
    return {json.at("configured").get<bool>(), json.at("detail").get<std::string>(), json.at("ruleNeeded").get<bool>()};
  }

  std::vector<platform::FirewallRule> recorded() const {
    auto rules = platform::read_firewall_record_file(store());
    EXPECT_TRUE(rules);
    return rules.value_or(std::vector<platform::FirewallRule>{});
  }

  // A copy of a file or folder of /etc, bound over the original inside the host.
  std::filesystem::path bind_copy(const std::filesystem::path& original) {
    auto copy = host_->dir() / ("copy" + original.string());
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
    EXPECT_EQ(host_->run("mount --bind " + copy.string() + " " + original.string()), 0) << original;
    return copy;
  }

  // A script of the test's own bound over a program of the host; it notes
  // the process id of each run in `<name>.pids` first.
  std::filesystem::path fake_program(const std::string& program, const std::string& name, const std::string& body) {
    const auto script = host_->dir() / name;
    std::ofstream(script) << "#!/bin/sh\necho $$ >> " << pids_file(name).string() << "\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    EXPECT_EQ(host_->run("mount --bind " + script.string() + " " + program), 0) << program;
    return script;
  }
  std::filesystem::path pids_file(const std::string& name) const { return host_->dir() / (name + ".pids"); }

  // Whether every run of a fake program has ended (a zombie counts as ended).
  bool runs_ended(const std::string& name) const {
    std::ifstream pids(pids_file(name));
    pid_t pid = 0;
    int runs = 0;
    while (pids >> pid) {
      ++runs;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "Z") return false;
    }
    return runs > 0;
  }

  // Polls a command until it succeeds; false when it never does.
  bool eventually_succeeds(const std::string& command) const {
    return mirn::testing::eventually([&] { return host_->run(command) == 0; }, std::chrono::milliseconds{100});
  }

  std::optional<test::IsolatedHost> host_;
  std::string host_ruleset_;
};

class UfwTest : public FirewallManagerTest {
 protected:
  void SetUp() override {
    if (!installed("/usr/sbin/ufw")) GTEST_SKIP() << "skipped: ufw is not installed";
    FirewallManagerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bind_copy("/etc/ufw");
    // ufw would otherwise set system-wide sysctls and load kernel modules.
    auto defaults = bind_copy("/etc/default/ufw");
    std::ofstream(host_->dir() / "sysctl.conf").flush();
    ASSERT_EQ(host_->run("sed -i 's|^IPT_SYSCTL=.*|IPT_SYSCTL=" + (host_->dir() / "sysctl.conf").string() +
                         "|; s|^IPT_MODULES=.*|IPT_MODULES=\"\"|' " + defaults.string()),
              0);
    ASSERT_EQ(host_->run("ufw --force default deny incoming && ufw --force enable"), 0);
  }

  std::string our_ufw_rules() const {
    std::string added = host_->output("LC_ALL=C ufw show added");
    return added.find("MIRN") == std::string::npos ? "" : added;
  }
};

TEST_F(UfwTest, RuleLetsPhonesThroughUntilTheCleanup) {
  EXPECT_FALSE(host_->client_connects(kPort));
  ASSERT_EQ(configure(), 0);
  auto rules = recorded();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].application.manager, FirewallManager::ufw);
  EXPECT_EQ(rules[0].application.sources, kPrivateRanges);
  EXPECT_NE(our_ufw_rules().find("ufw allow from 10.0.0.0/8 to any port 8765 proto tcp comment 'MIRN Local Transfer'"),
            std::string::npos);
  EXPECT_TRUE(host_->client_connects(kPort));

  auto as_root = status();
  EXPECT_TRUE(as_root.configured);
  EXPECT_EQ(as_root.detail, kConfigured);
  EXPECT_TRUE(as_root.rule_needed);
  auto as_user = status(false);
  EXPECT_TRUE(as_user.configured);
  EXPECT_EQ(as_user.detail,
            "Laut Eintrag ist die Firewallregel für MIRN und TCP-Port 8765 in ufw eingerichtet; ohne "
            "Administratorrechte ließ sich das nicht bestätigen.");
  EXPECT_TRUE(as_user.rule_needed);

  // Configuring again replaces the rule rather than adding a second one.
  ASSERT_EQ(configure(), 0);
  EXPECT_EQ(recorded().size(), 1u);

  ASSERT_EQ(cleanup(), 0);
  EXPECT_FALSE(host_->client_connects(kPort));
  EXPECT_EQ(our_ufw_rules(), "");
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(status().configured);
}

TEST_F(UfwTest, RuleDeletedBehindTheRecordsBackIsMissing) {
  ASSERT_EQ(configure(), 0);
  ASSERT_EQ(host_->run("ufw delete allow proto tcp from 172.16.0.0/12 to any port 8765"), 0);
  auto found = status();
  EXPECT_FALSE(found.configured);
  EXPECT_EQ(found.detail, "Die Firewallregel für MIRN und TCP-Port 8765 fehlt in ufw.");

  ASSERT_EQ(host_->run("ufw disable"), 0);
  EXPECT_EQ(status().detail, "Die Firewallregel wurde in ufw eingerichtet, ufw ist aber nicht mehr aktiv.");
  EXPECT_FALSE(status(false).configured);
}

TEST_F(UfwTest, FailingUfwLeavesNoRecord) {
  // ufw can read its configuration but no longer write it.
  ASSERT_EQ(host_->run("mount -o remount,bind,ro /etc/ufw"), 0);
  EXPECT_EQ(configure(), 1);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());
  auto found = status();
  EXPECT_FALSE(found.configured);
  EXPECT_EQ(found.detail, kNoRule);
  EXPECT_EQ(our_ufw_rules(), "");
  EXPECT_FALSE(host_->client_connects(kPort));
}

class FirewalldTest : public FirewallManagerTest {
 protected:
  void SetUp() override {
    if (!installed("/usr/sbin/firewalld") || !installed("/usr/bin/dbus-daemon") || !installed("/usr/bin/firewall-cmd"))
      GTEST_SKIP() << "skipped: firewalld, firewall-cmd or dbus-daemon is not installed";
    FirewallManagerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bind_copy("/etc/firewalld");
    std::ofstream(host_->dir() / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << bus_address()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    ASSERT_TRUE(
        host_->start_daemon("dbus-daemon --nofork --config-file=" + (host_->dir() / "bus.conf").string(), "bus.log"));
    ASSERT_TRUE(eventually_succeeds("test -S " + (host_->dir() / "bus").string()));
    start_firewalld();
  }

  void start_firewalld() {
    firewalld_ = host_->start_daemon(
        "env DBUS_SYSTEM_BUS_ADDRESS=" + bus_address() + " firewalld --nofork --nopid --log-target console",
        "firewalld.log");
    ASSERT_TRUE(firewalld_);
    ASSERT_TRUE(eventually_succeeds(firewall_cmd("--state")))
        << host_->output("cat " + (host_->dir() / "firewalld.log").string());
    // The id a test stops or ends is the answering firewalld's, not a wrapper's.
    ASSERT_NE(test::IsolatedHost::process_command(*firewalld_).find("/usr/sbin/firewalld --nofork"), std::string::npos)
        << test::IsolatedHost::process_command(*firewalld_);
  }

  std::string firewall_cmd(const std::string& arguments) const {
    return "env DBUS_SYSTEM_BUS_ADDRESS=" + bus_address() + " firewall-cmd " + arguments;
  }

  // Whether the zone holds the rule for a range, at run time or permanently.
  bool holds(const std::string& source, bool permanent) const {
    std::string rule =
        "rule family=\"ipv4\" source address=\"" + source + "\" port port=\"8765\" protocol=\"tcp\" accept";
    return host_->run(firewall_cmd((permanent ? "--permanent " : "") + std::string("--zone=public --query-rich-rule=") +
                                   test::IsolatedHost::shell_quoted(rule))) == 0;
  }

  std::string rich_rules(bool permanent) const {
    return host_->output(
        firewall_cmd((permanent ? "--permanent " : "") + std::string("--zone=public --list-rich-rules")));
  }

  std::optional<pid_t> firewalld_;
};

TEST_F(FirewalldTest, RuleHoldsAtRunTimeAndPermanentlyUntilTheCleanup) {
  EXPECT_FALSE(host_->client_connects(kPort));
  ASSERT_EQ(configure(), 0);
  auto rules = recorded();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].application.manager, FirewallManager::firewalld);
  EXPECT_EQ(rules[0].application.zones, std::vector<std::string>{"public"});
  for (const auto& range : kPrivateRanges) {
    EXPECT_TRUE(holds(range, false)) << range;
    EXPECT_TRUE(holds(range, true)) << range;
  }
  EXPECT_TRUE(host_->client_connects(kPort));

  auto as_root = status();
  EXPECT_TRUE(as_root.configured);
  EXPECT_EQ(as_root.detail, kConfigured);
  // Without polkit on the bus firewalld answers nobody but root.
  EXPECT_EQ(status(false).detail,
            "Laut Eintrag ist die Firewallregel für MIRN und TCP-Port 8765 in firewalld eingerichtet; ohne "
            "Administratorrechte ließ sich das nicht bestätigen.");

  ASSERT_EQ(host_->run(firewall_cmd("--reload")), 0);
  EXPECT_TRUE(host_->client_connects(kPort));
  EXPECT_TRUE(status().configured);

  ASSERT_EQ(cleanup(), 0);
  EXPECT_FALSE(host_->client_connects(kPort));
  EXPECT_EQ(rich_rules(false), "\n");
  EXPECT_EQ(rich_rules(true), "\n");
  EXPECT_TRUE(recorded().empty());
}

TEST_F(FirewalldTest, StoppedFirewalldIsNotConfiguredAndKeepsTheRecord) {
  ASSERT_EQ(configure(), 0);
  host_->stop_daemon(*firewalld_);
  auto found = status();
  EXPECT_FALSE(found.configured);
  EXPECT_EQ(found.detail, "Die Firewallregel wurde in firewalld eingerichtet, firewalld ist aber nicht mehr aktiv.");
  // The rule cannot be taken out of a firewalld that does not run.
  EXPECT_EQ(cleanup(), 1);
  EXPECT_EQ(recorded().size(), 1u);

  // Started again, firewalld brings the permanent rule back.
  start_firewalld();
  EXPECT_TRUE(host_->client_connects(kPort));
  EXPECT_TRUE(status().configured);
  ASSERT_EQ(cleanup(), 0);
  EXPECT_FALSE(host_->client_connects(kPort));
}

TEST_F(FirewalldTest, FirewalldThatStopsAnsweringIsGivenUpAndNothingIsRecorded) {
  ASSERT_TRUE(host_->signal_daemon(*firewalld_, SIGSTOP));
  // The stop takes hold of each of firewalld's threads on its own.
  ASSERT_TRUE(mirn::testing::eventually([&] { return test::IsolatedHost::process_state(*firewalld_) == 'T'; }));
  // Well above the bound of a firewalld call, well below a minute.
  const auto configured = configure(kHungFirewalld, std::chrono::seconds{40});
  // Only a firewalld that stayed stopped, still holding its name on the bus,
  // makes the outcome below a finding about the program.
  const auto state_after = test::IsolatedHost::process_state(*firewalld_);
  (void)host_->signal_daemon(*firewalld_, SIGCONT);
  ASSERT_EQ(state_after, std::optional<char>('T')) << "firewalld did not stay stopped during the setup";
  EXPECT_EQ(configured, 1);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());
  EXPECT_EQ(rich_rules(false), "\n");
  EXPECT_EQ(rich_rules(true), "\n");
  EXPECT_EQ(status().detail, kNoRule);
}

TEST_F(FirewalldTest, FailingFirewalldLeavesNeitherRuleNorRecord) {
  // firewalld can no longer write its permanent configuration.
  ASSERT_EQ(host_->run("mount -o remount,bind,ro /etc/firewalld"), 0);
  EXPECT_EQ(configure(), 1);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());
  EXPECT_EQ(status().detail, kNoRule);
  // What the failed call had added at run time is gone again.
  EXPECT_EQ(rich_rules(false), "\n");
  EXPECT_FALSE(host_->client_connects(kPort));
}

class NftablesTest : public FirewallManagerTest {
 protected:
  void SetUp() override {
    if (!installed("/usr/sbin/nft")) GTEST_SKIP() << "skipped: nft is not installed";
    FirewallManagerTest::SetUp();
  }
};

TEST_F(NftablesTest, ForeignDroppingRulesetIsNamedAndLeftAlone) {
  std::ofstream(host_->dir() / "drop.nft") << "table inet filter {\n\tchain input {\n"
                                              "\t\ttype filter hook input priority filter; policy drop;\n"
                                              "\t\tiif lo accept\n\t}\n}\n";
  ASSERT_EQ(host_->run("nft -f " + (host_->dir() / "drop.nft").string()), 0);
  const std::string ruleset = host_->output("nft list ruleset");
  EXPECT_FALSE(host_->client_connects(kPort));
  const std::string named =
      "Die fremde Firewallkette inet filter input verwirft eingehende Verbindungen; MIRN ändert keine fremden "
      "Firewallregeln.";

  // Neither root's status nor a user's counts as configured; what each says.
  auto expect_statuses = [&](const char* when, const std::string& as_root, const std::string& as_user) {
    for (const bool root : {true, false}) {
      auto found = status(root);
      EXPECT_FALSE(found.configured) << when << (root ? ", as root" : ", as a user");
      EXPECT_EQ(found.detail, root ? as_root : as_user) << when;
    }
  };
  // Root reads the ruleset; a user cannot, and so cannot call the port open.
  expect_statuses("before the setup", named, kUnreadableRuleset);
  EXPECT_EQ(configure(), 1);
  // The setup's record names the chain for both.
  expect_statuses("after the setup", named, named);
  EXPECT_EQ(host_->output("nft list ruleset"), ruleset);
  EXPECT_FALSE(host_->client_connects(kPort));

  ASSERT_EQ(cleanup(), 0);
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(host_->output("nft list ruleset"), ruleset);
}

TEST_F(NftablesTest, WithoutAnyFirewallNoRuleIsNeeded) {
  EXPECT_TRUE(host_->client_connects(kPort));
  ASSERT_EQ(configure(), 0);
  EXPECT_EQ(host_->output("nft list ruleset"), "");
  auto rules = recorded();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].application.manager, FirewallManager::none);
  auto as_root = status();
  EXPECT_TRUE(as_root.configured);
  EXPECT_EQ(as_root.detail, "Keine aktive Firewall blockiert TCP-Port 8765; eine Firewallregel ist nicht nötig.");
  EXPECT_EQ(status(false).detail,
            "Laut Eintrag blockiert keine aktive Firewall TCP-Port 8765; ohne Administratorrechte ließ sich das nicht "
            "bestätigen.");
  EXPECT_TRUE(host_->client_connects(kPort));

  // A ruleset that drops now makes the old finding wrong.
  ASSERT_EQ(host_->run("nft add table ip guard && nft 'add chain ip guard in { type filter hook input priority 0; "
                       "policy drop; }'"),
            0);
  EXPECT_EQ(status().detail,
            "Die fremde Firewallkette ip guard in verwirft eingehende Verbindungen; MIRN ändert keine fremden "
            "Firewallregeln.");

  // nft gone since the setup: root's check of the record cannot read the
  // ruleset, and says what to install.
  std::ofstream(host_->dir() / "no-nft").flush();
  std::filesystem::permissions(host_->dir() / "no-nft", std::filesystem::perms(0644));
  ASSERT_EQ(host_->run("mount --bind " + (host_->dir() / "no-nft").string() + " /usr/sbin/nft"), 0);
  auto without_nft = status();
  EXPECT_FALSE(without_nft.configured);
  EXPECT_EQ(without_nft.detail,
            "Weder firewalld noch ufw ist aktiv, und das Programm nft fehlt: ohne nft lässt sich nicht prüfen, ob "
            "eine Firewall TCP-Port 8765 blockiert. Bitte nftables installieren.");
  ASSERT_EQ(host_->run("umount /usr/sbin/nft"), 0);
  ASSERT_EQ(cleanup(), 0);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(NftablesTest, WithoutAnyFirewallTheFirstStatusNeedsNoRule) {
  // Nothing set up yet, and nothing that would keep phones out.
  EXPECT_TRUE(host_->client_connects(kPort));
  const std::string not_needed = "Keine aktive Firewall blockiert TCP-Port 8765; eine Firewallregel ist nicht nötig.";
  auto as_root = status();
  EXPECT_TRUE(as_root.configured);
  EXPECT_EQ(as_root.detail, not_needed);
  EXPECT_FALSE(as_root.rule_needed);
  // A user cannot read the ruleset, which might drop: not configured, so
  // that the start asks and the setup reads it once.
  auto as_user = status(false);
  EXPECT_FALSE(as_user.configured);
  EXPECT_EQ(as_user.detail, kUnreadableRuleset);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());

  // Setting it up finds the same and says so in the same words, so that the
  // page shows this sentence rather than a rule it never made.
  ASSERT_EQ(configure(), 0);
  auto configured = status();
  EXPECT_EQ(configured.detail, not_needed);
  EXPECT_FALSE(configured.rule_needed);
  // What it found holds for the user's later checks of this port and
  // program, each start's as the first's; another port asks again.
  for (int start = 0; start < 2; ++start) {
    auto remembered = status(false);
    EXPECT_TRUE(remembered.configured) << start;
    EXPECT_EQ(remembered.detail,
              "Laut Eintrag blockiert keine aktive Firewall TCP-Port 8765; ohne Administratorrechte ließ sich das "
              "nicht bestätigen.")
        << start;
    EXPECT_FALSE(remembered.rule_needed) << start;
  }
  EXPECT_FALSE(status(false, kPort + 1).configured);

  // Without a record a ruleset that drops is named as it is with one.
  ASSERT_EQ(cleanup(), 0);
  ASSERT_EQ(host_->run("nft add table ip guard && nft 'add chain ip guard in { type filter hook input priority 0; "
                       "policy drop; }'"),
            0);
  auto blocked = status();
  EXPECT_FALSE(blocked.configured);
  EXPECT_EQ(blocked.detail,
            "Die fremde Firewallkette ip guard in verwirft eingehende Verbindungen; MIRN ändert keine fremden "
            "Firewallregeln.");
}

// The managers' programs replaced by stand-ins of the test's, bound over
// them inside the host.
class StandInManagerTest : public FirewallManagerTest {
 protected:
  void SetUp() override {
    if (!installed("/usr/sbin/nft") || !installed("/usr/sbin/ufw"))
      GTEST_SKIP() << "skipped: stand-ins are bound over nft and ufw, which are not installed";
    FirewallManagerTest::SetUp();
  }

  // How a child that ufw starts leaves ufw's process group, as a line of
  // ufw's script; the child notes its id with ufw's and in escaped().
  struct Escape {
    const char* what;
    std::string starts;
  };
  std::vector<Escape> escapes() const {
    const std::string note = " & echo $! >> " + pids_file("ufw").string() + "; echo $! >> " + escaped().string();
    return {
        {"moves to a group of its own", "perl -e 'setpgrp; exec @ARGV' sleep 600 </dev/null >/dev/null 2>&1" + note},
        {"calls setsid and forks again",
         "setsid sh -c 'sleep 600 </dev/null >/dev/null 2>&1" + note + "' </dev/null >/dev/null 2>&1"},
    };
  }
  std::filesystem::path escaped() const { return host_->dir() / "escaped.pids"; }

  // A stand-in ufw, active, whose answer to `call` (a case pattern, which
  // may be "status" itself) first runs `escape`, then `then`.
  void leaving_ufw(const std::string& call, const Escape& escape, const std::string& then) {
    std::filesystem::remove(pids_file("ufw"));
    std::filesystem::remove(escaped());
    fake_program("/usr/sbin/ufw", "ufw",
                 "case \"$*\" in\n  " + call + ") " + escape.starts + "\n    " + then +
                     " ;;\n"
                     "  status) echo 'Status: active' ;;\n"
                     "esac\n"
                     "exit 0");
  }

  // That something left the group, and that all of ufw's runs and what
  // they started have ended; then what is left goes, with the stand-in.
  void expect_all_ended(const std::string& what) {
    std::ifstream noted(escaped());
    pid_t first = 0;
    EXPECT_TRUE(noted >> first) << what << ": nothing left the group";
    EXPECT_TRUE(runs_ended("ufw")) << what;
    std::ifstream left(pids_file("ufw"));
    for (pid_t pid = 0; left >> pid;) kill(pid, SIGKILL);
    EXPECT_EQ(host_->run("umount /usr/sbin/ufw"), 0) << what;
  }
};

TEST_F(StandInManagerTest, HangingNftIsEndedAndLeavesNoRecord) {
  fake_program("/usr/sbin/nft", "nft", "exec sleep 600");
  EXPECT_EQ(configure(kHungNft), 1);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());
  EXPECT_TRUE(runs_ended("nft"));
}

TEST_F(StandInManagerTest, WithoutAnyManagerAndWithoutNftTheDetailNamesNft) {
  // Present but not runnable is as good as missing, and can be bound over the real one.
  std::ofstream(host_->dir() / "no-nft").flush();
  std::filesystem::permissions(host_->dir() / "no-nft", std::filesystem::perms(0644));
  ASSERT_EQ(host_->run("mount --bind " + (host_->dir() / "no-nft").string() + " /usr/sbin/nft"), 0);
  EXPECT_EQ(configure(), 1);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());
  const std::string named =
      "Weder firewalld noch ufw ist aktiv, und das Programm nft fehlt: ohne nft lässt sich nicht prüfen, ob eine "
      "Firewall TCP-Port 8765 blockiert. Bitte nftables installieren.";
  auto as_root = status();
  EXPECT_FALSE(as_root.configured);
  EXPECT_EQ(as_root.detail, named);
  EXPECT_EQ(status(false).detail, named);
}

TEST_F(StandInManagerTest, HangingUfwIsEndedAndWhatItAddedGoesAgain) {
  // An active ufw that takes the first range and hangs on the second.
  const auto calls = host_->dir() / "ufw-calls";
  fake_program("/usr/sbin/ufw", "ufw",
               "echo \"$*\" >> " + calls.string() +
                   "\n"
                   "case \"$*\" in\n"
                   "  status) echo 'Status: active' ;;\n"
                   "  'allow proto tcp from 172.16.0.0/12 '*) exec sleep 600 ;;\n"
                   "esac\n"
                   "exit 0");
  EXPECT_EQ(configure(kHungUfw), 1);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());
  EXPECT_TRUE(runs_ended("ufw"));
  std::ifstream log(calls);
  const std::string made((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(made.find("allow proto tcp from 10.0.0.0/8 to any port 8765 comment MIRN Local Transfer\n"
                      "show added\nallow proto tcp from 172.16.0.0/12"),
            std::string::npos)
      << made;
  EXPECT_NE(made.find("delete allow proto tcp from 10.0.0.0/8 to any port 8765 comment MIRN Local Transfer"),
            std::string::npos)
      << made;
}

TEST_F(StandInManagerTest, HangingManagersThatForkAreEndedWithWhatTheyStarted) {
  // Each manager hangs in a child of its own, as a script that runs another program does; the child notes its
  // id with the manager's.
  struct Case {
    const char* program;
    const char* name;
    const char* hung_manager;
    std::string body;
  };
  const auto hang = [&](const char* name) { return "sleep 600 & echo $! >> " + pids_file(name).string() + "\nwait"; };
  const Case cases[] = {
      {"/usr/sbin/nft", "nft", kHungNft, hang("nft")},
      {"/usr/sbin/ufw", "ufw", kHungUfw,
       "case \"$*\" in\n  status) echo 'Status: active' ;;\n  allow*) " + hang("ufw") + " ;;\nesac\nexit 0"},
  };
  for (const auto& c : cases) {
    fake_program(c.program, c.name, c.body);
    EXPECT_EQ(configure(c.hung_manager), 1) << c.name;
    EXPECT_TRUE(runs_ended(c.name)) << c.name;
    EXPECT_EQ(host_->run("umount " + std::string(c.program)), 0) << c.name;
  }
}

TEST_F(StandInManagerTest, WhatAManagerStartedOutsideItsGroupEndsWithTheRun) {
  // An active ufw whose adding starts a child that leaves ufw's process group.
  // How the run ends: the bound of a ufw that hangs, ufw's own end, or a stop (SIGTERM) while ufw hangs.
  struct End {
    const char* what;
    const char* then;
    bool stopped;
  };
  const End ends[] = {{"the bound", "exec sleep 600", false},
                      {"the run's own end", "exit 0", false},
                      {"a stop", "exec sleep 600", true}};
  const std::string probe = environment() + MIRN_INTERNAL_MODE_PROBE;
  for (const auto& escape : escapes()) {
    for (const auto& end : ends) {
      const std::string what = std::string(escape.what) + ", " + end.what;
      leaving_ufw("allow*", escape, end.then);
      if (end.stopped) {
        // As the desktop's stop ends the elevated child, once the child has left the group.
        EXPECT_EQ(host_->run_showing_output("timeout 120 sh -c '" + probe +
                                            " --mirn-internal-firewall-configure 8765 & run=$!; until [ -s " +
                                            escaped().string() + " ]; do sleep 0.1; done; kill -TERM $run; wait $run'"),
                  1)
            << what;
      } else {
        EXPECT_EQ(configure(kHungUfw), 1) << what;
      }
      expect_all_ended(what);
    }
  }
}

TEST_F(StandInManagerTest, WhatAManagerStartedOutsideItsGroupEndsWithTheStatusCheck) {
  // The status check as the desktop runs it, as root in a process that
  // reaps no orphans: an active ufw whose status starts a child that leaves
  // ufw's process group. The call ends at its bound, or by itself once ufw
  // has answered.
  struct End {
    const char* what;
    const char* then;
  };
  const End ends[] = {{"the bound", "exec sleep 600"}, {"its own end", "echo 'Status: active'"}};
  for (const auto& escape : escapes()) {
    for (const auto& end : ends) {
      const std::string what = std::string(escape.what) + ", " + end.what;
      leaving_ufw("status", escape, end.then);
      const auto status = host_->run_showing_output("timeout 120 " + environment() + MIRN_INTERNAL_MODE_PROBE + " " +
                                                    kHungUfw + " --status 8765");
      EXPECT_EQ(status, 0) << what;
      EXPECT_NE(status.output.find(kNoRule), std::string::npos) << what << ": " << status.output;
      expect_all_ended(what);
    }
  }
}

TEST_F(NftablesTest, FailingNftLeavesNoRecord) {
  std::ofstream(host_->dir() / "nft") << "#!/bin/sh\nexit 1\n";
  std::filesystem::permissions(host_->dir() / "nft", std::filesystem::perms(0755));
  ASSERT_EQ(host_->run("mount --bind " + (host_->dir() / "nft").string() + " /usr/sbin/nft"), 0);
  EXPECT_EQ(configure(), 1);
  EXPECT_FALSE(std::filesystem::exists(store()) && !recorded().empty());
  auto found = status();
  EXPECT_FALSE(found.configured);
  EXPECT_EQ(found.detail, kNoRule);
}

}  // namespace
}  // namespace mirn::network
