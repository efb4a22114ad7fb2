#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall/manager_limits.h"
#include "platform/firewall/rule_collection.h"

namespace mirn::platform {

// The ranges a rule lets in: the private IPv4 networks.
const std::vector<std::string>& private_ipv4_ranges();

// Below, a manager that takes longer than `limits` allow is ended (or its
// call given up), and the function fails.

// Lets inbound TCP from the private ranges reach the rule's port with the
// firewall in charge, in this order: firewalld when it runs (rich rules in
// the zone of every active interface, at run time and permanently), ufw
// when it is active, else nothing when no nftables input chain drops. When
// a foreign ruleset drops, nothing is changed and the result says which
// chain. A failure leaves the firewall as it was.
[[nodiscard]] std::expected<FirewallApplication, FirewallStatusCode> apply_firewall_rule(
    const FirewallRule& rule, const FirewallManagerLimits& limits);

// Undoes exactly what the rule's application says. Where its manager has
// been removed from the system, its rules went with it.
[[nodiscard]] std::expected<void, FirewallStatusCode> undo_firewall_rule(const FirewallRule& rule,
                                                                         const FirewallManagerLimits& limits);

// Asks the recorded manager whether the rule still has its effect; without
// administrator rights it asks what it can and says when it could not.
[[nodiscard]] std::expected<FirewallRuleCheck, FirewallStatusCode> check_firewall_rule(
    const FirewallRule& rule, const FirewallManagerLimits& limits);

// Where no rule is recorded: what a rule for the port would meet now, in
// the order `apply_firewall_rule` asks. Missing (with the manager's name)
// where firewalld runs or ufw filters; Blocked (with the chain) where a
// foreign ruleset drops; NotNeeded where nothing does. Without
// administrator rights the kernel's ruleset cannot be read: Unconfirmed.
[[nodiscard]] std::expected<FirewallRuleCheck, FirewallStatusCode> check_unrecorded_firewall(
    const FirewallManagerLimits& limits);

// "nft" when neither firewalld runs nor ufw filters and nft is not
// installed: then nothing tells whether the kernel drops, and no rule can
// be set up. None otherwise. Needs no administrator rights.
std::optional<std::string> missing_firewall_program(const FirewallManagerLimits& limits);

}  // namespace mirn::platform
