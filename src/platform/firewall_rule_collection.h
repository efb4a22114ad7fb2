#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::platform {

// A 32-bit status in the shape of a Windows HRESULT, so that error texts
// keep one form on every system: 0x8007xxxx carries an errno value.
using FirewallStatusCode = std::uint32_t;

inline constexpr FirewallStatusCode kFirewallInvalidData = 0x8007000D;  // malformed record file
inline constexpr FirewallStatusCode kFirewallRuleNotFound = 0x80070002;
inline constexpr FirewallStatusCode kFirewallKernelFailed = 0x8007001F;  // nft refused the table
inline constexpr FirewallStatusCode kFirewallUnsafeStore = 0x80070005;   // store folder not ours

FirewallStatusCode firewall_status_from_errno(int error_number) noexcept;

inline constexpr std::int32_t kFirewallProtocolTcp = 6;
inline constexpr std::int32_t kFirewallAllProfiles = 2147483647;
inline constexpr std::int32_t kFirewallDirectionIn = 1;
inline constexpr std::int32_t kFirewallDirectionOut = 2;
inline constexpr std::int32_t kFirewallActionBlock = 0;
inline constexpr std::int32_t kFirewallActionAllow = 1;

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

  bool operator==(const FirewallRule&) const = default;
};

using FirewallNameEquality = std::function<bool(std::string_view, std::string_view)>;

// The system's firewall rules.
class FirewallRuleCollection {
 public:
  virtual ~FirewallRuleCollection() = default;
  // Every rule, in the order they were added.
  virtual std::expected<std::vector<FirewallRule>, FirewallStatusCode> enumerate() = 0;
  virtual std::expected<void, FirewallStatusCode> add(const FirewallRule& rule) = 0;
  // Removes the first rule whose name equals `name` under the collection's
  // name equality (which ignores letter case).
  virtual std::expected<void, FirewallStatusCode> remove(std::string_view name) = 0;
};

}  // namespace mirn::platform
