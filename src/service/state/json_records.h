#pragma once

// The JSON form of the records sent to the window and of the phone API's
// bodies: compact, every key always written in its fixed order, null for an
// absent value, UTF-8 kept as it is.

#include "network/firewall_status.h"
#include "network/network_adapter.h"
#include "service/api/directory/directory_entry.h"
#include "service/state/service_events.h"
#include "service/state/service_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace mirn::service {

// Compact text; fails (with the writer's message) only on text that is not
// valid UTF-8.
std::expected<std::string, std::string> write_compact(const nlohmann::json& value);
std::expected<std::string, std::string> write_compact(const nlohmann::ordered_json& value);

nlohmann::ordered_json session_view_to_json(const SessionView& view);
nlohmann::ordered_json transfer_record_to_json(const TransferRecord& record);
nlohmann::ordered_json transfer_updated_to_json(const TransferUpdatedPayload& payload);
nlohmann::ordered_json session_event_to_json(const SessionEventKind& event);
nlohmann::ordered_json service_status_to_json(const ServiceStatus& status);

std::expected<std::string, std::string> serialize_service_status(const ServiceStatus& status);
std::expected<std::string, std::string> serialize_firewall_status(const network::FirewallStatus& status);

// One member of the desktop shell's snapshot record each.
void write_snapshot_networks_key(nlohmann::ordered_json& snapshot, const std::vector<network::NetworkAdapter>& adapters);
void write_snapshot_firewall_key(nlohmann::ordered_json& snapshot, const network::FirewallStatus& status);

// Phone API bodies.
inline constexpr std::uint64_t upload_chunk_size = 8'388'608;

struct UploadStatus {
  std::string upload_id;
  std::uint64_t offset = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_size = upload_chunk_size;
  std::string service_id;
  std::uint64_t last_modified = 0;
};

struct SessionBootstrap {
  std::string service_id;
  std::string csrf_token;
  bool download_enabled = false;
  bool upload_enabled = false;
  std::optional<std::uint64_t> max_upload_bytes;
};

std::expected<std::string, std::string> write_upload_status_body(const UploadStatus& status);
std::expected<std::string, std::string> write_session_bootstrap_body(const SessionBootstrap& bootstrap);
std::expected<std::string, std::string> write_final_name_body(const std::string& final_name);
std::expected<std::string, std::string> write_directory_page_body(const api::DirectoryPage& page);

}  // namespace mirn::service
