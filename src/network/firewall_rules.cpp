#include "network/firewall_rules.h"

#include <utf8proc.h>

#include <cstdio>

#include "network/network_texts.h"
#include "platform/firewall/store.h"

namespace mirn::network {
namespace {

constexpr int kMaxRemovalPasses = 64;

// Code points after the simple upper-case mapping; invalid bytes stand for
// themselves so that they still compare exactly.
std::u32string upper_code_points(std::string_view text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &code_point);
    if (length <= 0) {
      out.push_back(0x110000u + *bytes);
      length = 1;
    } else {
      out.push_back(static_cast<char32_t>(utf8proc_toupper(code_point)));
    }
    bytes += length;
    remaining -= length;
  }
  return out;
}

}  // namespace

std::string firewall_error_text(std::string_view message, platform::FirewallStatusCode code) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(code));
  return std::string(message) + " (Systemfehler 0x" + digits + ").";
}

FirewallRuleRecord record_of(const platform::FirewallRule& rule) {
  return FirewallRuleRecord{
      .name = rule.name,
      .application_name = rule.application_name,
      .local_ports = rule.local_ports,
      .remote_addresses = rule.remote_addresses,
      .protocol = rule.protocol,
      .profiles = rule.profiles,
      .edge_traversal_options = rule.edge_traversal_options,
      .inbound = rule.direction == platform::kFirewallDirectionIn,
      .allow = rule.action == platform::kFirewallActionAllow,
      .enabled = rule.enabled,
  };
}

bool names_equal_ignore_case(std::string_view a, std::string_view b) {
  return upper_code_points(a) == upper_code_points(b);
}

bool is_program_rule_name(std::string_view name) {
  return names_equal_ignore_case(name, kFirewallRuleName) || names_equal_ignore_case(name, kLegacyFirewallRuleName);
}

std::expected<std::unique_ptr<platform::FirewallRuleCollection>, std::string> open_firewall_rule_collection(
    const platform::FirewallManagerLimits& limits) {
  auto collection = platform::open_firewall_store(platform::firewall_store_location(), names_equal_ignore_case, limits);
  if (!collection) return std::unexpected(firewall_error_text(texts::kPolicyOpenFailed, 0));
  return collection;
}

std::expected<std::vector<platform::FirewallRule>, std::string> read_program_rules(
    platform::FirewallRuleCollection& rules) {
  auto all = rules.enumerate();
  if (!all) return std::unexpected(firewall_error_text(texts::kEnumerateFailed, all.error()));
  std::vector<platform::FirewallRule> program_rules;
  for (auto& rule : *all) {
    if (is_program_rule_name(rule.name)) program_rules.push_back(std::move(rule));
  }
  return program_rules;
}

std::expected<std::vector<FirewallRuleRecord>, std::string> read_firewall_rules(
    platform::FirewallRuleCollection& rules) {
  auto program_rules = read_program_rules(rules);
  if (!program_rules) return std::unexpected(program_rules.error());
  std::vector<FirewallRuleRecord> records;
  for (const auto& rule : *program_rules) records.push_back(record_of(rule));
  return records;
}

std::expected<void, std::string> remove_firewall_rules(platform::FirewallRuleCollection& rules) {
  for (int pass = 0; pass < kMaxRemovalPasses; ++pass) {
    auto records = read_firewall_rules(rules);
    if (!records) return std::unexpected(records.error());
    if (records->empty()) return {};
    if (auto removed = rules.remove(records->front().name); !removed)
      return std::unexpected(firewall_error_text(texts::kRemoveFailed, removed.error()));
  }
  return std::unexpected(std::string(texts::kTooManyRules));
}

}  // namespace mirn::network
