#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "firewall_store_fixture.h"
#include "network/network_texts.h"
#include "platform/unique_fd.h"

namespace mirn::network {
namespace {

constexpr int kNormalStart = 42;  // the probe's stand-in for the program's own start

class InternalFirewallModeTest : public test::FirewallStoreTest {
 protected:
  test::ProgramResult probe(const std::string& arguments) {
    return test::run_command(env_prefix() + MIRN_INTERNAL_MODE_PROBE + " " + arguments);
  }
};

TEST_F(InternalFirewallModeTest, BadArgumentsExitTwoSilently) {
  seed({test::named_rule("MIRN Local Transfer")});
  for (std::string arguments : {"--mirn-internal-firewall-configure", "--mirn-internal-firewall-configure 8765 x",
                                "--mirn-internal-firewall-configure 65536", "--mirn-internal-firewall-configure 8a",
                                "--mirn-internal-firewall-configure ''", "--mirn-internal-firewall-configure +",
                                "--mirn-internal-firewall-configure -8765"}) {
    auto result = probe(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments;
    EXPECT_EQ(result.output, "") << arguments;
  }
  EXPECT_EQ(stored(), std::vector{test::named_rule("MIRN Local Transfer")});
}

TEST_F(InternalFirewallModeTest, PortsBelow1024AreBadArguments) {
  seed({test::named_rule("MIRN Local Transfer")});
  for (std::string port : {"1023", "+1023", "01023", "80", "0"}) {
    auto result = probe("--mirn-internal-firewall-configure " + port);
    EXPECT_EQ(result.exit_code, 2) << port;
    EXPECT_EQ(result.output, "") << port;
  }
  EXPECT_EQ(stored(), std::vector{test::named_rule("MIRN Local Transfer")});
}

TEST_F(InternalFirewallModeTest, OnlyTheExactSwitchInFirstPlaceIsTheMode) {
  for (std::string arguments : {"", "x --mirn-internal-firewall-configure 8765",
                                "--MIRN-internal-firewall-configure 8765", "--mirn-internal-firewall-configure= 8765"})
    EXPECT_EQ(probe(arguments).exit_code, kNormalStart) << arguments;
}

TEST_F(InternalFirewallModeTest, ReplacesOldRulesByTheExpectedOne) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root, as the elevated child does";
  seed({test::named_rule("MIRN Local Transfer", "1234"), test::named_rule("Other"),
        test::named_rule("SKEV Local Transfer")});
  auto result = probe("--mirn-internal-firewall-configure +08765");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");

  platform::FirewallRule expected;
  expected.name = "MIRN Local Transfer";
  expected.description = "Lokaler MIRN-Dateitransfer im eigenen Subnetz";
  expected.application_name = std::filesystem::canonical(MIRN_INTERNAL_MODE_PROBE).string();
  expected.protocol = 6;
  expected.local_ports = "8765";
  expected.remote_addresses = "LocalSubnet";
  expected.direction = 1;
  expected.profiles = 2147483647;
  expected.edge_traversal_options = 0;
  expected.action = 1;
  expected.enabled = true;
  EXPECT_EQ(stored(), (std::vector{test::named_rule("Other"), expected}));

  EXPECT_EQ(probe("--mirn-internal-firewall-configure 1024").exit_code, 0);
  EXPECT_EQ(stored().back().local_ports, "1024");
}

TEST_F(InternalFirewallModeTest, StoreLockHeldByAnotherGivesUpAndChangesNothing) {
  seed({test::named_rule("MIRN Local Transfer", "1234")});
  const platform::UniqueFd folder(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  ASSERT_EQ(flock(folder.get(), LOCK_EX), 0);
  // The outer limit only keeps a child that waits for good from hanging the test.
  auto result = test::run_command("timeout 60 " + env_prefix() + MIRN_INTERNAL_MODE_PROBE +
                                  " --mirn-internal-firewall-configure 8765");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(stored(), std::vector{test::named_rule("MIRN Local Transfer", "1234")});
}

TEST_F(InternalFirewallModeTest, UnreadableStoreExitsOne) {
  std::filesystem::create_directory(store_file());
  EXPECT_EQ(probe("--mirn-internal-firewall-configure 8765").exit_code, 1);
}

}  // namespace
}  // namespace mirn::network
