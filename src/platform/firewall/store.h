#pragma once

#include <filesystem>
#include <memory>

#include "platform/firewall/manager_limits.h"
#include "platform/firewall/rule_collection.h"

namespace mirn::platform {

inline constexpr const char* kFirewallSystemFile = "/var/lib/mirn/firewall-rules.json";
// Test backend: a record file of the test's choosing that stands for the
// whole firewall, unless the second variable is "1": then the firewall
// managers of the (namespaced) host are used as well.
inline constexpr const char* kFirewallTestStoreVariable = "MIRN_FIREWALL_TEST_STORE";
inline constexpr const char* kFirewallTestManagersVariable = "MIRN_FIREWALL_TEST_MANAGERS";

struct FirewallStoreLocation {
  std::filesystem::path record_file;
  bool system = true;    // the root-owned file: its folder is created and checked on writes
  bool managers = true;  // rules are applied with, checked in and removed from the firewall in charge
};

// The system store, or the test store when the environment names one. A
// process started through pkexec on behalf of another user, or with raised
// privileges, never takes the location from its environment.
FirewallStoreLocation firewall_store_location();

// Its managers (when the location uses them) are given up after `limits`.
std::unique_ptr<FirewallRuleCollection> open_firewall_store(const FirewallStoreLocation& location,
                                                            FirewallNameEquality names_equal,
                                                            const FirewallManagerLimits& limits = {});

}  // namespace mirn::platform
