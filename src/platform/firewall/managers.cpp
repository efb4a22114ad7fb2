#include "platform/firewall/managers.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/firewall/firewalld.h"
#include "platform/firewall/nftables.h"
#include "platform/firewall/ufw.h"
#include "platform/net/interfaces.h"

namespace mirn::platform {
namespace {

constexpr const char* kFirewalldName = "firewalld";
constexpr const char* kUfwName = "ufw";
constexpr const char* kNftName = "nft";
constexpr std::uint32_t kLoopbackNetwork = 0x7F000000;
constexpr std::uint32_t kLoopbackMask = 0xFF000000;

bool privileged() { return geteuid() == 0; }

FirewallRuleCheck effect(FirewallRuleEffect kind, std::string manager = {}, std::string chain = {}) {
  return FirewallRuleCheck{kind, std::move(manager), std::move(chain)};
}

std::unique_ptr<FirewalldClient> running_firewalld(const FirewallManagerLimits& limits) {
  auto client = FirewalldClient::connect(limits);
  if (!client || !client->running()) return nullptr;
  return client;
}

// The zone of every interface that is up with an IPv4 address, loopback
// aside; an interface bound to no zone is in the default zone.
[[nodiscard]] std::expected<std::vector<std::string>, FirewallStatusCode> zones_of_active_interfaces(
    FirewalldClient& firewalld) {
  auto addresses = list_ipv4_interface_addresses();
  if (!addresses) return std::unexpected(firewall_status_from_errno(addresses.error()));
  auto fallback = firewalld.default_zone();
  if (!fallback) return std::unexpected(kFirewallManagerFailed);
  std::vector<std::string> zones;
  for (const auto& address : *addresses) {
    if ((address.address & kLoopbackMask) == kLoopbackNetwork) continue;
    auto zone = firewalld.zone_of_interface(address.interface_name);
    if (!zone) return std::unexpected(kFirewallManagerFailed);
    zones.push_back(zone->empty() ? *fallback : *zone);
  }
  if (zones.empty()) zones.push_back(*fallback);
  std::sort(zones.begin(), zones.end());
  zones.erase(std::unique(zones.begin(), zones.end()), zones.end());
  return zones;
}

// Calls `step` for every zone, source and configuration (run time first,
// then permanent) of a firewalld application.
template <typename Step>
auto each_firewalld_rule(const FirewallApplication& application, const std::string& port, Step step)
    -> decltype(step(std::string(), std::string(), FirewalldConfiguration::runtime)) {
  for (const auto& zone : application.zones) {
    for (const auto& source : application.sources) {
      for (auto configuration : {FirewalldConfiguration::runtime, FirewalldConfiguration::permanent}) {
        auto done = step(zone, firewalld_rich_rule(source, port), configuration);
        if (!done) return done;
      }
    }
  }
  return {};
}

[[nodiscard]] std::expected<FirewallApplication, FirewallStatusCode> apply_with_firewalld(FirewalldClient& firewalld,
                                                                                          const std::string& port) {
  auto zones = zones_of_active_interfaces(firewalld);
  if (!zones) return std::unexpected(zones.error());
  FirewallApplication application{FirewallManager::firewalld, *zones, private_ipv4_ranges(), {}};

  struct Added {
    std::string zone, rule;
    FirewalldConfiguration configuration;
  };
  std::vector<Added> added;
  auto applied =
      each_firewalld_rule(application, port,
                          [&](const std::string& zone, const std::string& rule,
                              FirewalldConfiguration configuration) -> std::expected<void, FirewallStatusCode> {
                            auto change = firewalld.add_rich_rule(zone, rule, configuration);
                            if (!change) return std::unexpected(kFirewallManagerFailed);
                            if (*change == FirewalldChange::made) added.push_back({zone, rule, configuration});
                            return {};
                          });
  if (applied) return application;
  // Only what this call added goes again; what was there before stays.
  for (const auto& rule : added) (void)firewalld.remove_rich_rule(rule.zone, rule.rule, rule.configuration);
  return std::unexpected(applied.error());
}

[[nodiscard]] std::expected<FirewallApplication, FirewallStatusCode> apply_with_ufw(const FirewallRule& rule,
                                                                                    std::chrono::milliseconds limit) {
  FirewallApplication application{FirewallManager::ufw, {}, private_ipv4_ranges(), {}};
  std::vector<std::string> added;
  auto undo_added = [&] {
    // Only what this call added goes again; what was there before stays.
    for (const auto& source : added) (void)ufw_delete(source, rule.local_ports, rule.name, limit);
  };
  for (const auto& source : application.sources) {
    auto present = ufw_has_rule(source, rule.local_ports, rule.name, limit);
    if (!present) {
      undo_added();
      return std::unexpected(present.error());
    }
    if (*present) continue;
    if (auto allowed = ufw_allow(source, rule.local_ports, rule.name, limit); !allowed) {
      undo_added();
      return std::unexpected(allowed.error());
    }
    added.push_back(source);
  }
  return application;
}

[[nodiscard]] std::expected<FirewallRuleCheck, FirewallStatusCode> check_with_firewalld(
    const FirewallRule& rule, const FirewallManagerLimits& limits) {
  auto firewalld = running_firewalld(limits);
  if (!firewalld) return effect(FirewallRuleEffect::manager_stopped, kFirewalldName);
  for (const auto& zone : rule.application.zones) {
    for (const auto& source : rule.application.sources) {
      for (auto configuration : {FirewalldConfiguration::runtime, FirewalldConfiguration::permanent}) {
        auto present = firewalld->has_rich_rule(zone, firewalld_rich_rule(source, rule.local_ports), configuration);
        if (present && *present) continue;
        if (present) return effect(FirewallRuleEffect::missing, kFirewalldName);
        switch (present.error()) {
          case FirewalldFailure::not_authorized:
            return effect(FirewallRuleEffect::unconfirmed, kFirewalldName);
          case FirewalldFailure::not_running:
            return effect(FirewallRuleEffect::manager_stopped, kFirewalldName);
          case FirewalldFailure::failed:
            return std::unexpected(kFirewallManagerFailed);
        }
      }
    }
  }
  return effect(FirewallRuleEffect::applied, kFirewalldName);
}

[[nodiscard]] std::expected<bool, FirewallStatusCode> ufw_filters(std::chrono::milliseconds limit) {
  if (!ufw_installed()) return false;
  if (!privileged()) return ufw_enabled_in_config();
  return ufw_active(limit);
}

[[nodiscard]] std::expected<FirewallRuleCheck, FirewallStatusCode> check_with_ufw(const FirewallRule& rule,
                                                                                  std::chrono::milliseconds limit) {
  auto filtering = ufw_filters(limit);
  if (!filtering) return std::unexpected(filtering.error());
  if (!*filtering) return effect(FirewallRuleEffect::manager_stopped, kUfwName);
  if (!privileged()) return effect(FirewallRuleEffect::unconfirmed, kUfwName);
  for (const auto& source : rule.application.sources) {
    auto present = ufw_has_rule(source, rule.local_ports, rule.name, limit);
    if (!present) return std::unexpected(present.error());
    if (!*present) return effect(FirewallRuleEffect::missing, kUfwName);
  }
  return effect(FirewallRuleEffect::applied, kUfwName);
}

// For a record that needed no rule: still no manager, and nothing that drops?
[[nodiscard]] std::expected<FirewallRuleCheck, FirewallStatusCode> check_without_manager(
    const FirewallRule& rule, const FirewallManagerLimits& limits) {
  auto found = check_unrecorded_firewall(limits);
  if (!found) return found;
  switch (found->effect) {
    case FirewallRuleEffect::missing:
      return effect(FirewallRuleEffect::manager_appeared, found->manager);
    case FirewallRuleEffect::unconfirmed:
      // Where the kernel cannot be asked, the record still knows what the setup found.
      if (rule.application.manager == FirewallManager::blocked)
        return effect(FirewallRuleEffect::blocked, {}, rule.application.blocking_chain);
      return found;
    default:
      return found;
  }
}

}  // namespace

const std::vector<std::string>& private_ipv4_ranges() {
  static const std::vector<std::string> ranges = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};
  return ranges;
}

std::expected<FirewallApplication, FirewallStatusCode> apply_firewall_rule(const FirewallRule& rule,
                                                                           const FirewallManagerLimits& limits) {
  if (auto firewalld = running_firewalld(limits)) return apply_with_firewalld(*firewalld, rule.local_ports);
  if (ufw_installed()) {
    auto active = ufw_active(limits.ufw);
    if (!active) return std::unexpected(active.error());
    if (*active) return apply_with_ufw(rule, limits.ufw);
  }
  auto chain = kernel_dropping_input_chain(limits.nft);
  if (!chain) return std::unexpected(chain.error());
  if (*chain) return FirewallApplication{FirewallManager::blocked, {}, {}, **chain};
  return FirewallApplication{FirewallManager::none, {}, {}, {}};
}

std::expected<FirewallRuleCheck, FirewallStatusCode> check_unrecorded_firewall(const FirewallManagerLimits& limits) {
  if (running_firewalld(limits)) return effect(FirewallRuleEffect::missing, kFirewalldName);
  auto filtering = ufw_filters(limits.ufw);
  if (!filtering) return std::unexpected(filtering.error());
  if (*filtering) return effect(FirewallRuleEffect::missing, kUfwName);
  if (!privileged()) return effect(FirewallRuleEffect::unconfirmed);
  auto chain = kernel_dropping_input_chain(limits.nft);
  if (!chain) return std::unexpected(chain.error());
  if (*chain) return effect(FirewallRuleEffect::blocked, {}, **chain);
  return effect(FirewallRuleEffect::not_needed);
}

std::optional<std::string> missing_firewall_program(const FirewallManagerLimits& limits) {
  if (running_firewalld(limits)) return std::nullopt;
  // A ufw that cannot be asked may filter: then nft is not what is missing.
  auto filtering = ufw_filters(limits.ufw);
  if (!filtering || *filtering) return std::nullopt;
  if (nft_installed()) return std::nullopt;
  return std::string(kNftName);
}

std::expected<void, FirewallStatusCode> undo_firewall_rule(const FirewallRule& rule,
                                                           const FirewallManagerLimits& limits) {
  const auto& application = rule.application;
  switch (application.manager) {
    case FirewallManager::firewalld: {
      auto firewalld = running_firewalld(limits);
      if (!firewalld) {
        if (!firewalld_installed()) return {};
        return std::unexpected(kFirewallManagerStopped);
      }
      return each_firewalld_rule(application, rule.local_ports,
                                 [&](const std::string& zone, const std::string& rich_rule,
                                     FirewalldConfiguration configuration) -> std::expected<void, FirewallStatusCode> {
                                   if (!firewalld->remove_rich_rule(zone, rich_rule, configuration))
                                     return std::unexpected(kFirewallManagerFailed);
                                   return {};
                                 });
    }
    case FirewallManager::ufw:
      if (!ufw_installed()) return {};
      for (const auto& source : application.sources) {
        if (auto deleted = ufw_delete(source, rule.local_ports, rule.name, limits.ufw); !deleted) return deleted;
      }
      return {};
    case FirewallManager::own_table:
      return remove_own_nftables_table(limits.nft);
    case FirewallManager::none:
    case FirewallManager::blocked:
    case FirewallManager::record_only:
      return {};
  }
  return {};
}

std::expected<FirewallRuleCheck, FirewallStatusCode> check_firewall_rule(const FirewallRule& rule,
                                                                         const FirewallManagerLimits& limits) {
  switch (rule.application.manager) {
    case FirewallManager::firewalld:
      return check_with_firewalld(rule, limits);
    case FirewallManager::ufw:
      return check_with_ufw(rule, limits.ufw);
    case FirewallManager::none:
    case FirewallManager::blocked:
      return check_without_manager(rule, limits);
    case FirewallManager::own_table:
      return effect(FirewallRuleEffect::outdated);
    case FirewallManager::record_only:
      return effect(FirewallRuleEffect::applied);
  }
  return effect(FirewallRuleEffect::outdated);
}

}  // namespace mirn::platform
