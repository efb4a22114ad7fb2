#include "platform/firewall/record_file.h"

#include <string>

#include <gtest/gtest.h>

namespace mirn::platform {
namespace {

// The record text of one rule whose protocol field reads `protocol`.
std::string record_with_protocol(std::string_view protocol) {
  FirewallRule rule;
  rule.name = "MIRN Local Transfer";
  rule.application_name = "/opt/mirn/mirn";
  rule.local_ports = "8765";
  rule.remote_addresses = "LocalSubnet";
  rule.protocol = 6;
  std::string text = format_firewall_records({rule});
  const std::string written = "\"protocol\": 6,";
  const std::size_t at = text.find(written);
  EXPECT_NE(at, std::string::npos) << text;
  return text.replace(at, written.size(), "\"protocol\": " + std::string(protocol) + ",");
}

TEST(FirewallRecordFile, NumberFieldsTakeOnlyIntegersInRange) {
  struct Case {
    std::string_view number;
    std::optional<std::int32_t> read;  // none: the record is invalid
  };
  const Case cases[] = {
      {"6", 6},
      {"-2147483648", -2147483647 - 1},
      {"2147483647", 2147483647},
      {"6.9", std::nullopt},
      {"6.0", std::nullopt},
      {"1e10", std::nullopt},
      {"-1e10", std::nullopt},
      {"4294967302", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"true", std::nullopt},
      {"\"6\"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rules = parse_firewall_records(record_with_protocol(c.number));
    if (!c.read) {
      ASSERT_FALSE(rules) << c.number;
      EXPECT_EQ(rules.error(), kFirewallInvalidData) << c.number;
      continue;
    }
    ASSERT_TRUE(rules) << c.number;
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ(rules->front().protocol, *c.read) << c.number;
  }
}

TEST(FirewallRecordFile, EachManagerIsStoredUnderItsOwnNameAndReadBack) {
  // The names are what records written by every earlier version hold.
  struct Case {
    FirewallManager manager;
    std::string_view stored;
  };
  const Case cases[] = {
      {FirewallManager::firewalld, "firewalld"}, {FirewallManager::ufw, "ufw"},
      {FirewallManager::none, "none"},           {FirewallManager::blocked, "blocked"},
      {FirewallManager::own_table, "ownTable"},  {FirewallManager::record_only, "recordOnly"},
  };
  for (const auto& c : cases) {
    FirewallRule rule;
    rule.name = "MIRN Local Transfer";
    rule.application.manager = c.manager;
    const std::string text = format_firewall_records({rule});
    EXPECT_NE(text.find("\"manager\": \"" + std::string(c.stored) + "\","), std::string::npos) << text;
    const auto read = parse_firewall_records(text);
    ASSERT_TRUE(read) << c.stored;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().application.manager, c.manager) << c.stored;
  }
  // A name that no manager has makes the record unreadable rather than another manager's.
  FirewallRule rule;
  rule.application.manager = FirewallManager::ufw;
  std::string text = format_firewall_records({rule});
  text.replace(text.find("\"ufw\""), 5, "\"nft\"");
  const auto unknown = parse_firewall_records(text);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kFirewallInvalidData);
}

}  // namespace
}  // namespace mirn::platform
