#include "app/commands/desktop_records.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_result.h"
#include "app/commands/network_records.h"
#include "app/page_events/page_event_records.h"
#include "common/compact_json.h"

namespace mirn::app {

using ordered_json = nlohmann::ordered_json;

namespace {

std::string_view service_run_state_text(service::ServiceRunState state) noexcept {
  switch (state) {
    case service::ServiceRunState::stopped:
      return "stopped";
    case service::ServiceRunState::starting:
      return "starting";
    case service::ServiceRunState::running:
      return "running";
    case service::ServiceRunState::stopping:
      return "stopping";
    case service::ServiceRunState::error:
      return "error";
  }
  return "error";
}

}  // namespace

ordered_json service_status_to_json(const service::ServiceStatus& status) {
  ordered_json sessions = ordered_json::array();
  for (const auto& view : status.sessions) sessions.push_back(session_view_to_json(view));
  ordered_json transfers = ordered_json::array();
  for (const auto& record : status.transfers) transfers.push_back(transfer_record_to_json(record));

  ordered_json out = ordered_json::object();
  out["state"] = service_run_state_text(status.state);
  out["serviceId"] = json_or_null(status.service_id);
  out["url"] = json_or_null(status.url);
  out["accessCode"] = json_or_null(status.access_code);
  out["startedAt"] = json_or_null(status.started_at);
  out["activeTransfers"] = status.active_transfers;
  out["sessions"] = std::move(sessions);
  out["transfers"] = std::move(transfers);
  out["error"] = json_or_null(status.error);
  return out;
}

void write_snapshot_networks_key(ordered_json& snapshot, const std::vector<network::NetworkAdapter>& adapters) {
  ordered_json list = ordered_json::array();
  for (const auto& adapter : adapters) list.push_back(adapter_to_json(adapter));
  snapshot["networks"] = std::move(list);
}

void write_snapshot_firewall_key(ordered_json& snapshot, const network::FirewallStatus& status) {
  snapshot["firewall"] = firewall_status_to_json(status);
}

std::string service_status_result(const service::ServiceStatus& status) {
  return compact_json(service_status_to_json(status));
}

std::string firewall_status_result(const network::FirewallStatus& status) {
  return compact_json(firewall_status_to_json(status));
}

std::string access_code_result(std::string_view code) { return compact_json(ordered_json(code)); }

}  // namespace mirn::app
