#include "network/firewall_status.h"

#include <cstring>

#include "common/fill_text.h"
#include "network/network_texts.h"
#include "platform/process/elevation.h"

namespace mirn::network {
namespace {

FirewallStatus failed_status(std::string detail) {
  return FirewallStatus{
      .configured = false, .program_path = std::nullopt, .port = std::nullopt, .detail = std::move(detail)};
}

// Fills {port}, {manager} and {chain} into a sentence.
std::string filled(std::string_view sentence, std::uint16_t port, const platform::FirewallRuleCheck& check) {
  const auto port_text = std::to_string(port);
  return text::fill_text(sentence, {{"port", port_text}, {"manager", check.manager}, {"chain", check.chain}});
}

std::string ruleset_unreadable(std::uint16_t port, std::string_view program) {
  const auto port_text = std::to_string(port);
  return text::fill_text(texts::kRulesetUnreadable, {{"program", program}, {"port", port_text}});
}

// Whether phones need a rule at all. Where the answer rests on the
// kernel's ruleset, say what it cannot be read without, so that the user
// knows what to install.
FirewallStatus status_without_rule(platform::FirewallRuleCollection& collection, std::uint16_t port) {
  using platform::FirewallRuleEffect;
  auto check = collection.check_without_rule();
  // Only an answer that did not come, or stopped short of the kernel's
  // ruleset, can be for want of a program.
  const bool answered = check && check->effect != FirewallRuleEffect::unconfirmed;
  if (!answered) {
    if (auto missing = collection.missing_program()) return failed_status(ruleset_unreadable(port, *missing));
  }
  // A firewall that cannot be asked may filter: as far as anyone knows, the rule is missing.
  if (!check) return failed_status(std::string(texts::kNoRule));
  return unrecorded_firewall_status(*check, port);
}

}  // namespace

std::expected<std::string, std::string> current_program_path() {
  auto path = platform::own_executable_path();
  if (path) return *path;
  return std::unexpected(std::string(texts::kProgramPathFailed) + std::strerror(path.error()) + " (os error " +
                         std::to_string(path.error()) + ")");
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool rule_matches_expected(const FirewallRuleRecord& rule, std::string_view program_path, std::uint16_t port) {
  // Paths name different files when only their letter case differs.
  return names_equal_ignore_case(rule.name, kFirewallRuleName) && rule.application_name == program_path &&
         rule.local_ports == std::to_string(port) &&
         names_equal_ignore_case(rule.remote_addresses, texts::kLocalSubnet) &&
         rule.protocol == platform::kFirewallProtocolTcp && rule.profiles == platform::kFirewallAllProfiles &&
         rule.inbound && rule.allow && rule.enabled && rule.edge_traversal_options == 0;
}

FirewallStatus judge_firewall_rules(const std::vector<FirewallRuleRecord>& records, std::string_view program_path,
                                    std::uint16_t port) {
  if (records.empty()) return failed_status(std::string(texts::kNoRule));
  const auto& first = records.front();
  FirewallStatus status;
  status.configured = records.size() == 1 && rule_matches_expected(first, program_path, port);
  status.program_path = first.application_name;
  status.port = parse_port_text(first.local_ports);
  const auto port_text = std::to_string(port);
  status.detail = status.configured ? text::fill_text(texts::kConfigured, {{"port", port_text}})
                                    : std::string(texts::kRulesMismatch);
  return status;
}

FirewallStatus confirm_firewall_status(FirewallStatus judged, const platform::FirewallRuleCheck& check,
                                       std::uint16_t port) {
  using platform::FirewallRuleEffect;
  auto set = [&](bool configured, std::string_view sentence) {
    judged.configured = configured;
    judged.detail = filled(sentence, port, check);
    return judged;
  };
  switch (check.effect) {
    case FirewallRuleEffect::applied:
      return judged;
    case FirewallRuleEffect::not_needed:
      judged.rule_needed = false;
      return set(true, texts::kNoRuleNeeded);
    case FirewallRuleEffect::unconfirmed:
      judged.rule_needed = !check.manager.empty();
      return set(true, check.manager.empty() ? texts::kNoRuleNeededUnconfirmed : texts::kRuleUnconfirmed);
    case FirewallRuleEffect::missing:
      return set(false, texts::kRuleMissing);
    case FirewallRuleEffect::manager_stopped:
      return set(false, texts::kManagerStopped);
    case FirewallRuleEffect::manager_appeared:
      return set(false, texts::kManagerAppeared);
    case FirewallRuleEffect::blocked:
      return set(false, texts::kForeignRulesetDrops);
    case FirewallRuleEffect::outdated:
      return set(false, texts::kRulesMismatch);
  }
  return set(false, texts::kRulesMismatch);
}

FirewallStatus unrecorded_firewall_status(const platform::FirewallRuleCheck& check, std::uint16_t port) {
  using platform::FirewallRuleEffect;
  switch (check.effect) {
    case FirewallRuleEffect::not_needed:
      return FirewallStatus{.configured = true,
                            .program_path = std::nullopt,
                            .port = std::nullopt,
                            .detail = filled(texts::kNoRuleNeeded, port, check),
                            .rule_needed = false};
    case FirewallRuleEffect::unconfirmed:
      // The kernel's ruleset, which may drop, could not be read: the one
      // elevated check reads it and records what it found for the next starts.
      if (check.manager.empty()) return failed_status(filled(texts::kNoManagerUnconfirmed, port, check));
      break;
    case FirewallRuleEffect::blocked:
      return failed_status(filled(texts::kForeignRulesetDrops, port, check));
    default:
      break;
  }
  return failed_status(std::string(texts::kNoRule));
}

FirewallStatus check_firewall_status(std::uint16_t port, const platform::FirewallManagerLimits& limits) {
  auto program_path = current_program_path();
  if (!program_path) return failed_status(program_path.error());
  auto collection = open_firewall_rule_collection(limits);
  if (!collection) return failed_status(std::string(texts::kStatusCheckFailed) + collection.error());
  return check_firewall_status_in(**collection, *program_path, port);
}

FirewallStatus check_firewall_status_in(platform::FirewallRuleCollection& collection, std::string_view program_path,
                                        std::uint16_t port) {
  auto rules = read_program_rules(collection);
  if (!rules) return failed_status(std::string(texts::kStatusCheckFailed) + rules.error());
  if (rules->empty()) return status_without_rule(collection, port);
  std::vector<FirewallRuleRecord> records;
  for (const auto& rule : *rules) records.push_back(record_of(rule));
  FirewallStatus judged = judge_firewall_rules(records, program_path, port);
  if (!judged.configured) return judged;
  // A record alone proves nothing: the firewall may have lost the rule.
  auto check = collection.check(rules->front());
  if (!check) {
    // A record of a port nothing filtered is checked against the kernel's
    // ruleset again, which may fail for want of the program that reads it.
    if (auto missing = collection.missing_program()) return failed_status(ruleset_unreadable(port, *missing));
    return failed_status(std::string(texts::kStatusCheckFailed) +
                         firewall_error_text(texts::kRuleQueryFailed, check.error()));
  }
  return confirm_firewall_status(std::move(judged), *check, port);
}

}  // namespace mirn::network
