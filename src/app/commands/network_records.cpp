#include "app/commands/network_records.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace mirn::app {

nlohmann::ordered_json adapter_to_json(const network::NetworkAdapter& adapter) {
  nlohmann::ordered_json json;
  json["id"] = adapter.id;
  json["name"] = adapter.name;
  json["profileName"] = adapter.profile_name;
  json["address"] = network::ipv4_to_text(adapter.address);
  json["prefixLength"] = adapter.prefix_length;
  json["networkId"] = adapter.network_id;
  json["category"] = adapter.category;
  json["profileResolved"] = adapter.profile_resolved;
  json["preferred"] = adapter.preferred;
  return json;
}

nlohmann::ordered_json firewall_status_to_json(const network::FirewallStatus& status) {
  nlohmann::ordered_json json;
  json["configured"] = status.configured;
  json["programPath"] =
      status.program_path ? nlohmann::ordered_json(text::replace_invalid_utf8(*status.program_path)) : nullptr;
  json["port"] = status.port ? nlohmann::ordered_json(*status.port) : nullptr;
  json["detail"] = status.detail;
  json["ruleNeeded"] = status.rule_needed;
  return json;
}

}  // namespace mirn::app
