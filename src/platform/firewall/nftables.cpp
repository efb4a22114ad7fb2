#include "platform/firewall/nftables.h"

#include <unistd.h>

#include <array>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/firewall/process_status.h"
#include "platform/process/run_process.h"

namespace mirn::platform {
namespace {

using Json = nlohmann::json;

// PATH is not trusted when running as root.
constexpr std::array<const char*, 3> kNftLocations = {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"};

// Adding before deleting makes the delete succeed when there is no table.
constexpr std::string_view kRemoveOwnTable = "table inet mirn\ndelete table inet mirn\n";

std::optional<std::string> nft_location() {
  for (const char* path : kNftLocations) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

struct ChainKey {
  std::string family;
  std::string table;
  std::string name;
  auto operator<=>(const ChainKey&) const = default;
};

struct Ruleset {
  std::vector<std::pair<ChainKey, Json>> chains;
  std::vector<std::pair<ChainKey, Json>> rules;  // each rule's expression list
};

std::string text_at(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ChainKey key_of(const Json& object, const char* name_key) {
  return {text_at(object, "family"), text_at(object, "table"), text_at(object, name_key)};
}

Ruleset ruleset_of(const Json& listing) {
  Ruleset ruleset;
  for (const auto& entry : listing.at("nftables")) {
    if (!entry.is_object()) continue;
    if (auto chain = entry.find("chain"); chain != entry.end() && chain->is_object())
      ruleset.chains.emplace_back(key_of(*chain, "name"), *chain);
    if (auto rule = entry.find("rule"); rule != entry.end() && rule->is_object()) {
      auto expressions = rule->find("expr");
      if (expressions != rule->end() && expressions->is_array())
        ruleset.rules.emplace_back(key_of(*rule, "chain"), *expressions);
    }
  }
  return ruleset;
}

// True when a rule of the chain, or of a chain it jumps or goes to, drops.
bool chain_drops(const Ruleset& ruleset, const ChainKey& chain, std::set<ChainKey>& visited) {
  if (!visited.insert(chain).second) return false;
  for (const auto& [owner, expressions] : ruleset.rules) {
    if (owner != chain) continue;
    for (const auto& expression : expressions) {
      if (!expression.is_object()) continue;
      if (expression.contains("drop") || expression.contains("reject")) return true;
      for (const char* jump : {"jump", "goto"}) {
        auto target = expression.find(jump);
        if (target == expression.end() || !target->is_object()) continue;
        ChainKey next{chain.family, chain.table, text_at(*target, "target")};
        if (chain_drops(ruleset, next, visited)) return true;
      }
    }
  }
  return false;
}

bool is_ipv4_input_base_chain(const ChainKey& key, const Json& chain) {
  return (key.family == "ip" || key.family == "inet") && text_at(chain, "hook") == "input";
}

}  // namespace

bool nft_installed() { return nft_location().has_value(); }

std::expected<std::optional<std::string>, FirewallStatusCode> dropping_input_chain(std::string_view listing) {
  try {
    Ruleset ruleset = ruleset_of(Json::parse(listing));
    for (const auto& [key, chain] : ruleset.chains) {
      if (!is_ipv4_input_base_chain(key, chain)) continue;
      std::set<ChainKey> visited;
      if (text_at(chain, "policy") == "drop" || chain_drops(ruleset, key, visited))
        return key.family + " " + key.table + " " + key.name;
    }
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::unexpected(kFirewallInvalidData);
  }
}

std::expected<std::optional<std::string>, FirewallStatusCode> kernel_dropping_input_chain(
    std::chrono::milliseconds time_limit) {
  auto nft = nft_location();
  if (!nft) return std::unexpected(kFirewallManagerFailed);
  ProcessOptions options;
  options.capture_output = true;
  options.own_process_group = true;
  options.end_what_it_leaves = true;
  auto end = run_process({*nft, "-j", "list", "ruleset"}, time_limit, options);
  if (!end) return std::unexpected(firewall_status_of(end.error()));
  if (end->exit_code != 0) return std::unexpected(kFirewallManagerFailed);
  // An empty ruleset lists as nothing at all in some versions.
  if (end->output.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return dropping_input_chain(end->output);
}

std::expected<void, FirewallStatusCode> remove_own_nftables_table(std::chrono::milliseconds time_limit) {
  auto nft = nft_location();
  if (!nft) return {};
  ProcessOptions options;
  options.standard_input = std::string(kRemoveOwnTable);
  options.discard_output = true;
  options.own_process_group = true;
  options.end_what_it_leaves = true;
  auto end = run_process({*nft, "-f", "-"}, time_limit, options);
  if (!end) return std::unexpected(firewall_status_of(end.error()));
  if (end->exit_code != 0) return std::unexpected(kFirewallManagerFailed);
  return {};
}

}  // namespace mirn::platform
