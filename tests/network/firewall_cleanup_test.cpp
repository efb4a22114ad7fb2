#include <gtest/gtest.h>

#include "firewall_store_fixture.h"

namespace mirn::network {
namespace {

class FirewallCleanupTest : public test::FirewallStoreTest {
 protected:
  test::ProgramResult cleanup(const std::string& arguments = "") {
    return test::run_command(env_prefix() + MIRN_FIREWALL_CLEANUP + " " + arguments);
  }
};

TEST_F(FirewallCleanupTest, RemovesTheProgramsRulesOnly) {
  seed({test::named_rule("mirn local transfer"), test::named_rule("Other"), test::named_rule("SKEV Local Transfer")});
  auto result = cleanup();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(stored(), std::vector{test::named_rule("Other")});
  EXPECT_EQ(cleanup().exit_code, 0);
}

TEST_F(FirewallCleanupTest, AnyArgumentChangesNothing) {
  seed({test::named_rule("MIRN Local Transfer")});
  for (std::string arguments : {"''", "--help", "x y"}) {
    auto result = cleanup(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments;
    EXPECT_EQ(result.output, "") << arguments;
  }
  EXPECT_EQ(stored(), std::vector{test::named_rule("MIRN Local Transfer")});
}

TEST_F(FirewallCleanupTest, SixtyFourRulesGoInOneRunAndASixtyFifthNeedsASecond) {
  // The removal's bound is reached with nothing left: that is success.
  seed(std::vector(64, test::named_rule("MIRN Local Transfer")));
  EXPECT_EQ(cleanup().exit_code, 0);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(cleanup().exit_code, 0);

  seed(std::vector(65, test::named_rule("SKEV Local Transfer")));
  EXPECT_EQ(cleanup().exit_code, 1);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(cleanup().exit_code, 0);
}

TEST_F(FirewallCleanupTest, UnwritableStoreFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  seed({test::named_rule("MIRN Local Transfer")});
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(cleanup().exit_code, 1);
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
}

TEST_F(FirewallCleanupTest, FailedRemovalExitsOneAndKeepsTheRule) {
  // A folder where the store's temporary file goes makes every write fail, even for root.
  seed({test::named_rule("MIRN Local Transfer")});
  std::filesystem::create_directories(dir_.path() / ".rules.json.tmp" / "blocker");
  auto result = cleanup();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(stored(), std::vector{test::named_rule("MIRN Local Transfer")});
}

}  // namespace
}  // namespace mirn::network
