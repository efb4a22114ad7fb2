#include "service/state/json_records.h"

#include <cmath>

namespace mirn::service {

namespace {

using ordered_json = nlohmann::ordered_json;

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

ordered_json speed_or_null(const std::optional<double>& speed) {
  if (!speed || !std::isfinite(*speed)) return nullptr;
  return *speed;
}

template <class Json>
std::expected<std::string, std::string> dump_compact(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::string_view entry_kind_text(api::EntryKind kind) { return kind == api::EntryKind::directory ? "directory" : "file"; }

}  // namespace

std::expected<std::string, std::string> write_compact(const nlohmann::json& value) { return dump_compact(value); }
std::expected<std::string, std::string> write_compact(const ordered_json& value) { return dump_compact(value); }

ordered_json session_view_to_json(const SessionView& view) {
  ordered_json out = ordered_json::object();
  out["id"] = view.id;
  out["address"] = view.address;
  out["deviceName"] = or_null(view.device_name);
  out["clientName"] = view.client_name;
  out["createdAt"] = view.created_at;
  out["lastActivity"] = view.last_activity;
  return out;
}

ordered_json transfer_record_to_json(const TransferRecord& record) {
  ordered_json out = ordered_json::object();
  out["id"] = record.id;
  out["sessionId"] = record.session_id;
  out["direction"] = transfer_direction_text(record.direction);
  out["name"] = record.name;
  out["startedAt"] = record.started_at;
  out["lastProgressAt"] = or_null(record.last_progress_at);
  out["finishedAt"] = or_null(record.finished_at);
  out["transferredBytes"] = record.transferred_bytes;
  out["totalBytes"] = record.total_bytes;
  out["bytesPerSecond"] = speed_or_null(record.bytes_per_second);
  out["speedSampleCount"] = record.speed_sample_count;
  out["state"] = transfer_state_text(record.state);
  out["updatedAt"] = record.updated_at;
  return out;
}

ordered_json transfer_updated_to_json(const TransferUpdatedPayload& payload) {
  ordered_json out = ordered_json::object();
  out["serviceId"] = payload.service_id;
  out["transfer"] = transfer_record_to_json(payload.transfer);
  return out;
}

ordered_json session_event_to_json(const SessionEventKind& event) {
  ordered_json out = ordered_json::object();
  if (const auto* upsert = std::get_if<SessionUpsert>(&event)) {
    out["kind"] = "upsert";
    out["serviceId"] = upsert->service_id;
    out["session"] = session_view_to_json(upsert->session);
  } else if (const auto* removed = std::get_if<SessionsRemoved>(&event)) {
    out["kind"] = "remove";
    out["serviceId"] = removed->service_id;
    out["ids"] = removed->ids;
  } else {
    out["kind"] = "reset";
    out["serviceId"] = std::get<SessionsReset>(event).service_id;
  }
  return out;
}

ordered_json service_status_to_json(const ServiceStatus& status) {
  ordered_json sessions = ordered_json::array();
  for (const auto& view : status.sessions) sessions.push_back(session_view_to_json(view));
  ordered_json transfers = ordered_json::array();
  for (const auto& record : status.transfers) transfers.push_back(transfer_record_to_json(record));

  ordered_json out = ordered_json::object();
  out["state"] = service_run_state_text(status.state);
  out["serviceId"] = or_null(status.service_id);
  out["url"] = or_null(status.url);
  out["accessCode"] = or_null(status.access_code);
  out["startedAt"] = or_null(status.started_at);
  out["activeTransfers"] = status.active_transfers;
  out["sessions"] = std::move(sessions);
  out["transfers"] = std::move(transfers);
  out["error"] = or_null(status.error);
  return out;
}

std::expected<std::string, std::string> serialize_service_status(const ServiceStatus& status) {
  return dump_compact(service_status_to_json(status));
}

std::expected<std::string, std::string> serialize_firewall_status(const network::FirewallStatus& status) {
  return dump_compact(network::firewall_status_to_json(status));
}

void write_snapshot_networks_key(ordered_json& snapshot, const std::vector<network::NetworkAdapter>& adapters) {
  ordered_json list = ordered_json::array();
  for (const auto& adapter : adapters) list.push_back(network::adapter_to_json(adapter));
  snapshot["networks"] = std::move(list);
}

void write_snapshot_firewall_key(ordered_json& snapshot, const network::FirewallStatus& status) {
  snapshot["firewall"] = network::firewall_status_to_json(status);
}

std::expected<std::string, std::string> write_upload_status_body(const UploadStatus& status) {
  ordered_json out = ordered_json::object();
  out["uploadId"] = status.upload_id;
  out["offset"] = status.offset;
  out["totalBytes"] = status.total_bytes;
  out["chunkSize"] = status.chunk_size;
  out["serviceId"] = status.service_id;
  out["lastModified"] = status.last_modified;
  return dump_compact(out);
}

std::expected<std::string, std::string> write_session_bootstrap_body(const SessionBootstrap& bootstrap) {
  ordered_json out = ordered_json::object();
  out["serviceId"] = bootstrap.service_id;
  out["csrfToken"] = bootstrap.csrf_token;
  out["downloadEnabled"] = bootstrap.download_enabled;
  out["uploadEnabled"] = bootstrap.upload_enabled;
  out["maxUploadBytes"] = or_null(bootstrap.max_upload_bytes);
  return dump_compact(out);
}

std::expected<std::string, std::string> write_final_name_body(const std::string& final_name) {
  ordered_json out = ordered_json::object();
  out["name"] = final_name;
  return dump_compact(out);
}

std::expected<std::string, std::string> write_directory_page_body(const api::DirectoryPage& page) {
  ordered_json entries = ordered_json::array();
  for (const auto& entry : page.entries) {
    ordered_json item = ordered_json::object();
    item["name"] = entry.name;
    item["path"] = entry.path;
    item["kind"] = entry_kind_text(entry.kind);
    item["size"] = entry.size;
    item["modifiedAt"] = or_null(entry.modified_at);
    entries.push_back(std::move(item));
  }
  ordered_json out = ordered_json::object();
  out["path"] = page.path;
  out["query"] = page.query;
  out["entries"] = std::move(entries);
  out["nextCursor"] = or_null(page.next_cursor);
  out["nextPage"] = or_null(page.next_page);
  return dump_compact(out);
}

}  // namespace mirn::service
