#include "cleanup_firewall_rules.h"

#include "network/firewall_rules.h"

namespace mirn::firewall_cleanup {

bool cleanup_firewall_rules() {
  auto collection = network::open_firewall_rule_collection();
  if (!collection) return false;
  auto& rules = **collection;
  // The removal also fails when its bound of 64 removals is reached, even
  // with nothing left; whether a rule is left is what counts.
  (void)network::remove_firewall_rules(rules);
  auto left = network::read_firewall_rules(rules);
  return left && left->empty();
}

int run() { return cleanup_firewall_rules() ? 0 : 1; }

}  // namespace mirn::firewall_cleanup
