#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/firewall_rules.h"

namespace mirn::network {

struct FirewallStatus {
  bool configured = false;
  std::optional<std::string> program_path;
  std::optional<std::uint16_t> port;
  std::string detail;
  // False where no firewall filters the port: phones reach it without a
  // rule, and setting one up sets nothing up.
  bool rule_needed = true;

  bool operator==(const FirewallStatus&) const = default;
};

// The running program file, or "Der Programmpfad konnte nicht ermittelt
// werden: <message> (os error <n>)".
[[nodiscard]] std::expected<std::string, std::string> current_program_path();

// A port text: one optional "+", then only digits, at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

bool rule_matches_expected(const FirewallRuleRecord& rule, std::string_view program_path, std::uint16_t port);

// Judges rules already read against the expected rule.
FirewallStatus judge_firewall_rules(const std::vector<FirewallRuleRecord>& records, std::string_view program_path,
                                    std::uint16_t port);

// What the firewall says about a rule that judged configured: whether it
// still counts as configured, and the sentence for it.
FirewallStatus confirm_firewall_status(FirewallStatus judged, const platform::FirewallRuleCheck& check,
                                       std::uint16_t port);

// Without any rule, what the firewall says about the port: configured
// where nothing filters it, so that phones reach it as it is; not where
// that could not be read, since the kernel's ruleset may drop.
FirewallStatus unrecorded_firewall_status(const platform::FirewallRuleCheck& check, std::uint16_t port);

// Reads the program's rules, judges them and asks the firewall about the
// first; failures become the detail. Without any rule, it asks the firewall
// whether one is needed. Where the firewall could not be judged for want of
// a program, with a rule or without, the detail names that program. Its
// firewall managers are given up after `limits`. Blocks: call it on the
// blocking pool.
FirewallStatus check_firewall_status(std::uint16_t port, const platform::FirewallManagerLimits& limits = {});

// The same for the program file `program_path`, with the rules of
// `collection`.
FirewallStatus check_firewall_status_in(platform::FirewallRuleCollection& collection, std::string_view program_path,
                                        std::uint16_t port);

}  // namespace mirn::network
