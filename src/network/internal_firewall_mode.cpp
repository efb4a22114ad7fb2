#include "network/internal_firewall_mode.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "network/firewall_rules.h"
#include "network/firewall_status.h"
#include "network/network_texts.h"
#include "platform/process/reaping_child.h"

namespace mirn::network {
namespace {

constexpr int kCreated = 0;
constexpr int kNotSetUp = 1;
constexpr int kBadArguments = 2;

bool names_existing_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

platform::FirewallRule expected_rule(const std::string& program_path, std::uint16_t port) {
  platform::FirewallRule rule;
  rule.name = kFirewallRuleName;
  rule.description = texts::kRuleDescription;
  rule.application_name = program_path;
  rule.protocol = platform::kFirewallProtocolTcp;
  rule.local_ports = std::to_string(port);
  rule.remote_addresses = texts::kLocalSubnet;
  rule.direction = platform::kFirewallDirectionIn;
  rule.profiles = platform::kFirewallAllProfiles;
  rule.edge_traversal_options = 0;
  rule.action = platform::kFirewallActionAllow;
  rule.enabled = true;
  return rule;
}

int replace_rules(std::uint16_t port, const platform::FirewallManagerLimits& limits) {
  auto program_path = current_program_path();
  if (!program_path || !names_existing_file(*program_path)) return kNotSetUp;
  auto collection = open_firewall_rule_collection(limits);
  if (!collection) return kNotSetUp;
  auto& rules = **collection;
  if (!remove_firewall_rules(rules)) return kNotSetUp;
  if (!rules.add(expected_rule(*program_path, port))) return kNotSetUp;

  auto recorded = read_program_rules(rules);
  if (!recorded || recorded->size() != 1) return kNotSetUp;
  if (!rule_matches_expected(record_of(recorded->front()), *program_path, port)) return kNotSetUp;
  // The firewall itself must hold the rule (or need none), not only the record.
  auto check = rules.check(recorded->front());
  if (!check) return kNotSetUp;
  return check->effect == platform::FirewallRuleEffect::applied ||
                 check->effect == platform::FirewallRuleEffect::not_needed
             ? kCreated
             : kNotSetUp;
}

}  // namespace

std::optional<int> run_internal_firewall_mode(std::span<const char* const> arguments,
                                              const platform::FirewallManagerLimits& limits) {
  if (arguments.size() < 2 || arguments[1] == nullptr || arguments[1] != kInternalFirewallSwitch) return std::nullopt;
  if (arguments.size() != 3 || arguments[2] == nullptr) return kBadArguments;
  auto port = parse_port_text(arguments[2]);
  if (!port || *port < kLowestFirewallPort) return kBadArguments;
  // The managers are programs that may start others, which may leave their
  // groups and sessions: none of them outlives the run.
  return platform::run_in_reaping_child([&] { return replace_rules(*port, limits); }, kNotSetUp);
}

}  // namespace mirn::network
