#include "firewall_store_fixture.h"
#include "netns.h"
#include "platform/firewall_nftables.h"

#include <gtest/gtest.h>

namespace mirn::network {
namespace {

TEST(Nftables, ScriptHasOneAcceptPerUsableRule) {
  auto udp = test::named_rule("udp");
  udp.protocol = 17;
  auto disabled = test::named_rule("disabled");
  disabled.enabled = false;
  auto quoted = test::named_rule("a\"b\\c\nd", "1024");
  std::string script = platform::nftables_script({test::named_rule("MIRN Local Transfer"), udp, disabled,
                                                  test::named_rule("range", "1-2"), test::named_rule("zero", "0"),
                                                  quoted});
  EXPECT_EQ(script,
            "table inet mirn\ndelete table inet mirn\n"
            "table inet mirn {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n"
            "\t\tip saddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 } tcp dport 8765 accept comment \"MIRN Local "
            "Transfer\"\n"
            "\t\tip saddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 } tcp dport 1024 accept comment \"abcd\"\n"
            "\t}\n}\n");
  EXPECT_EQ(platform::nftables_script({udp}), "table inet mirn\ndelete table inet mirn\n");
}

class NftablesNamespaceTest : public test::FirewallStoreTest {};

TEST_F(NftablesNamespaceTest, InternalModeAndCleanupChangeTheTable) {
  if (!test::NetworkNamespace::available() || std::system("nft --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root, ip netns and nft";
  test::NetworkNamespace ns;
  ASSERT_TRUE(ns.created());
  std::string env = env_prefix() + platform::kFirewallTestNftVariable + "=1 ";

  ASSERT_EQ(ns.exec_status(env + MIRN_INTERNAL_MODE_PROBE + " --mirn-internal-firewall-configure 8765"), 0);
  std::string table = ns.exec_output("nft list table inet mirn");
  EXPECT_NE(table.find("tcp dport 8765 accept comment \"MIRN Local Transfer\""), std::string::npos) << table;
  EXPECT_NE(table.find("hook input"), std::string::npos) << table;

  ASSERT_EQ(ns.exec_status(env + MIRN_FIREWALL_CLEANUP), 0);
  EXPECT_NE(ns.exec_status("nft list table inet mirn"), 0);
}

}  // namespace
}  // namespace mirn::network
