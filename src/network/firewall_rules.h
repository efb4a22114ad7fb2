#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firewall/manager_limits.h"
#include "platform/firewall/rule_collection.h"

namespace mirn::network {

inline constexpr std::string_view kFirewallRuleName = "MIRN Local Transfer";
inline constexpr std::string_view kLegacyFirewallRuleName = "SKEV Local Transfer";

// One of the program's rules as read back.
struct FirewallRuleRecord {
  std::string name;
  std::string application_name;
  std::string local_ports;
  std::string remote_addresses;
  std::int32_t protocol = 0;
  std::int32_t profiles = 0;
  std::int32_t edge_traversal_options = 0;
  bool inbound = false;
  bool allow = false;
  bool enabled = false;
};

// "<message> (Systemfehler 0x<8 upper-case hex digits>)."
std::string firewall_error_text(std::string_view message, platform::FirewallStatusCode code);

// Ordinal comparison ignoring case: each code point compared after its
// simple upper-case mapping.
bool names_equal_ignore_case(std::string_view a, std::string_view b);

bool is_program_rule_name(std::string_view name);

// The system's rule collection (or the test store the environment names);
// its firewall managers are given up after `limits`.
[[nodiscard]] std::expected<std::unique_ptr<platform::FirewallRuleCollection>, std::string>
open_firewall_rule_collection(const platform::FirewallManagerLimits& limits = {});

// Every rule named "MIRN Local Transfer" or "SKEV Local Transfer" (ignoring
// case), in enumeration order; no partial list on failure.
[[nodiscard]] std::expected<std::vector<FirewallRuleRecord>, std::string> read_firewall_rules(
    platform::FirewallRuleCollection& rules);

// The same rules as the collection keeps them, for asking the firewall
// about them.
[[nodiscard]] std::expected<std::vector<platform::FirewallRule>, std::string> read_program_rules(
    platform::FirewallRuleCollection& rules);

FirewallRuleRecord record_of(const platform::FirewallRule& rule);

// Removes the program's rules one pass at a time, at most 64 per call.
[[nodiscard]] std::expected<void, std::string> remove_firewall_rules(platform::FirewallRuleCollection& rules);

}  // namespace mirn::network
