#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::platform {

// A 32-bit status in the shape of a Windows HRESULT, so that error texts
// keep one form on every system: 0x8007xxxx carries an errno value.
using FirewallStatusCode = std::uint32_t;

inline constexpr FirewallStatusCode kFirewallInvalidData = 0x8007000D;  // malformed record file
inline constexpr FirewallStatusCode kFirewallRuleNotFound = 0x80070002;
inline constexpr FirewallStatusCode kFirewallManagerFailed = 0x8007001F;     // the firewall manager refused or failed
inline constexpr FirewallStatusCode kFirewallUnsafeStore = 0x80070005;       // store folder not ours
inline constexpr FirewallStatusCode kFirewallManagerStopped = 0x80070426;    // the recorded manager does not run
inline constexpr FirewallStatusCode kFirewallBlockedByRuleset = 0x800704EC;  // a foreign ruleset drops

FirewallStatusCode firewall_status_from_errno(int error_number) noexcept;

inline constexpr std::int32_t kFirewallProtocolTcp = 6;
inline constexpr std::int32_t kFirewallAllProfiles = 2147483647;
inline constexpr std::int32_t kFirewallDirectionIn = 1;
inline constexpr std::int32_t kFirewallDirectionOut = 2;
inline constexpr std::int32_t kFirewallActionBlock = 0;
inline constexpr std::int32_t kFirewallActionAllow = 1;

// Who holds a recorded rule in the kernel. Numbered from 0 without gaps:
// the record file reads its stored names back by counting through them.
enum class FirewallManager {
  firewalld,    // rich rules in zones, runtime and permanent
  ufw,          // one ufw rule per source range
  none,         // no firewall blocked the port: nothing was needed
  blocked,      // a foreign ruleset drops: nothing was changed
  own_table,    // the table of our own that earlier versions kept
  record_only,  // the test store without any firewall
};

// What was done for a rule, so that removal can undo exactly that.
struct FirewallApplication {
  FirewallManager manager = FirewallManager::record_only;
  std::vector<std::string> zones;    // firewalld zones that got the rule
  std::vector<std::string> sources;  // the address ranges allowed
  std::string blocking_chain;        // Blocked: the chain that drops, "inet filter input"

  bool operator==(const FirewallApplication&) const = default;
};

// One rule with every property the record file keeps.
struct FirewallRule {
  std::string name;
  std::string description;
  std::string application_name;
  std::string local_ports;
  std::string remote_addresses;
  std::int32_t protocol = kFirewallProtocolTcp;
  std::int32_t profiles = kFirewallAllProfiles;
  std::int32_t direction = kFirewallDirectionIn;
  std::int32_t action = kFirewallActionAllow;
  bool enabled = true;
  std::int32_t edge_traversal_options = 0;
  FirewallApplication application;

  bool operator==(const FirewallRule&) const = default;
};

// What the firewall says about a recorded rule right now.
enum class FirewallRuleEffect {
  applied,           // the manager holds the rule
  not_needed,        // no firewall blocks the port
  unconfirmed,       // the manager could not be asked without administrator rights; the record is all there is
  missing,           // the manager runs but does not hold the rule
  manager_stopped,   // the manager that got the rule no longer runs
  manager_appeared,  // no rule was needed, but a firewall manager runs now
  blocked,           // a foreign ruleset drops the port
  outdated,          // kept by an earlier version in a way that has no effect
};

struct FirewallRuleCheck {
  FirewallRuleEffect effect = FirewallRuleEffect::missing;
  std::string manager;  // the manager concerned, as users know it ("firewalld", "ufw"); empty for none
  std::string chain;    // Blocked: the chain that drops

  bool operator==(const FirewallRuleCheck&) const = default;
};

using FirewallNameEquality = std::function<bool(std::string_view, std::string_view)>;

// The system's firewall rules.
class FirewallRuleCollection {
 public:
  virtual ~FirewallRuleCollection() = default;
  // Every rule, in the order they were added.
  [[nodiscard]] virtual std::expected<std::vector<FirewallRule>, FirewallStatusCode> enumerate() = 0;
  // Applies the rule with the firewall in charge, then records it. Where a
  // foreign ruleset drops and nothing may be changed, that finding is
  // recorded instead and the call fails with kFirewallBlockedByRuleset.
  [[nodiscard]] virtual std::expected<void, FirewallStatusCode> add(const FirewallRule& rule) = 0;
  // Removes the first rule whose name equals `name` under the collection's
  // name equality (which ignores letter case), after undoing in the
  // firewall what its record says; a failed undo keeps the record.
  [[nodiscard]] virtual std::expected<void, FirewallStatusCode> remove(std::string_view name) = 0;
  // Asks the firewall whether a recorded rule still has its effect.
  [[nodiscard]] virtual std::expected<FirewallRuleCheck, FirewallStatusCode> check(const FirewallRule& rule) = 0;
  // Asks the firewall, where no rule is recorded, whether anything would
  // keep phones out: Missing (with the manager's name) where a firewall
  // manager filters, Blocked (with the chain) where a foreign ruleset
  // drops, NotNeeded where nothing filters, Unconfirmed (no manager) where
  // the kernel's ruleset cannot be read without administrator rights.
  [[nodiscard]] virtual std::expected<FirewallRuleCheck, FirewallStatusCode> check_without_rule() = 0;
  // The program without which no rule can be set up, because no firewall
  // manager filters and the kernel's ruleset cannot be read without it
  // ("nft"); none when the firewall can be judged.
  virtual std::optional<std::string> missing_program() = 0;
};

}  // namespace mirn::platform
