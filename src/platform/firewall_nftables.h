#pragma once

#include "platform/firewall_rule_collection.h"

#include <expected>
#include <string>
#include <vector>

namespace mirn::platform {

// The nft script that replaces the table `inet mirn` with one accept rule
// per enabled inbound TCP allow rule with a single port, from the private
// IPv4 ranges, the rule's name as its comment. Without such rules the
// script only deletes the table.
std::string nftables_script(const std::vector<FirewallRule>& rules);

// Runs the script through nft. Where nft is not installed, nothing happens
// and the records stay without kernel effect.
std::expected<void, FirewallStatusCode> apply_nftables(const std::vector<FirewallRule>& rules);

}  // namespace mirn::platform
