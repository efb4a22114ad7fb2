#include "platform/firewall/nftables.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirn::network {
namespace {

// A listing in the shape of `nft -j list ruleset` with the given entries.
std::string listing(const std::string& entries) {
  return R"({"nftables": [{"metainfo": {"version": "1.0.6", "json_schema_version": 1}})" +
         (entries.empty() ? std::string() : ", " + entries) + "]}";
}

std::string base_chain(const std::string& family, const std::string& hook, const std::string& policy,
                       const std::string& name = "input") {
  return R"({"chain": {"family": ")" + family + R"(", "table": "filter", "name": ")" + name +
         R"(", "handle": 1, "type": "filter", "hook": ")" + hook + R"(", "prio": 0, "policy": ")" + policy + R"("}})";
}

std::string plain_chain(const std::string& name) {
  return R"({"chain": {"family": "inet", "table": "filter", "name": ")" + name + R"(", "handle": 2}})";
}

std::string rule(const std::string& chain, const std::string& expressions) {
  return R"({"rule": {"family": "inet", "table": "filter", "chain": ")" + chain + R"(", "handle": 3, "expr": [)" +
         expressions + "]}}";
}

const std::string kTcpPort22 =
    R"({"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 22}})";

TEST(Nftables, FindsTheInputChainThatDrops) {
  struct Case {
    const char* what;
    std::string entries;
    std::optional<std::string> chain;
  } cases[] = {
      {"empty ruleset", "", std::nullopt},
      {"policy drop", base_chain("inet", "input", "drop"), "inet filter input"},
      {"ip family", base_chain("ip", "input", "drop"), "ip filter input"},
      {"ipv6 only", base_chain("ip6", "input", "drop"), std::nullopt},
      {"output hook", base_chain("inet", "output", "drop"), std::nullopt},
      {"accepting", base_chain("inet", "input", "accept") + ", " + rule("input", kTcpPort22 + R"(, {"accept": null})"),
       std::nullopt},
      {"drop rule", base_chain("inet", "input", "accept") + ", " + rule("input", kTcpPort22 + R"(, {"drop": null})"),
       "inet filter input"},
      {"reject rule", base_chain("inet", "input", "accept") + ", " + rule("input", R"({"reject": null})"),
       "inet filter input"},
      {"drop behind a jump",
       base_chain("inet", "input", "accept") + ", " + plain_chain("guard") + ", " +
           rule("input", R"({"jump": {"target": "guard"}})") + ", " + rule("guard", R"({"drop": null})"),
       "inet filter input"},
      {"drop in a chain nobody jumps to",
       base_chain("inet", "input", "accept") + ", " + plain_chain("guard") + ", " + rule("guard", R"({"drop": null})"),
       std::nullopt},
      {"jumps in a circle",
       base_chain("inet", "input", "accept") + ", " + plain_chain("a") + ", " +
           rule("input", R"({"jump": {"target": "a"}})") + ", " + rule("a", R"({"goto": {"target": "input"}})"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = platform::dropping_input_chain(listing(c.entries));
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(*found, c.chain) << c.what;
  }
  EXPECT_EQ(platform::dropping_input_chain("{\"nftables\": 1"), std::unexpected(platform::kFirewallInvalidData));
  EXPECT_EQ(platform::dropping_input_chain("{}"), std::unexpected(platform::kFirewallInvalidData));
}

}  // namespace
}  // namespace mirn::network
