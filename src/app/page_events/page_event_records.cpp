#include "app/page_events/page_event_records.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/compact_json.h"

namespace mirn::app {

namespace {

using ordered_json = nlohmann::ordered_json;

std::string_view transfer_state_text(service::TransferState state) noexcept {
  switch (state) {
    case service::TransferState::active:
      return "active";
    case service::TransferState::complete:
      return "complete";
    case service::TransferState::cancelled:
      return "cancelled";
    case service::TransferState::failed:
      return "failed";
    case service::TransferState::expired:
      return "expired";
  }
  return "failed";
}

std::string_view transfer_direction_text(service::TransferDirection direction) noexcept {
  return direction == service::TransferDirection::upload ? "upload" : "download";
}

ordered_json speed_json_or_null(const std::optional<double>& speed) {
  if (!speed || !std::isfinite(*speed)) return nullptr;
  return *speed;
}

}  // namespace

ordered_json session_view_to_json(const service::SessionView& view) {
  ordered_json out = ordered_json::object();
  out["id"] = view.id;
  out["address"] = view.address;
  out["deviceName"] = json_or_null(view.device_name);
  out["clientName"] = view.client_name;
  out["createdAt"] = view.created_at;
  out["lastActivity"] = view.last_activity;
  return out;
}

ordered_json transfer_record_to_json(const service::TransferRecord& record) {
  ordered_json out = ordered_json::object();
  out["id"] = record.id;
  out["sessionId"] = record.session_id;
  out["direction"] = transfer_direction_text(record.direction);
  out["name"] = record.name;
  out["startedAt"] = record.started_at;
  out["lastProgressAt"] = json_or_null(record.last_progress_at);
  out["finishedAt"] = json_or_null(record.finished_at);
  out["transferredBytes"] = record.transferred_bytes;
  out["totalBytes"] = record.total_bytes;
  out["bytesPerSecond"] = speed_json_or_null(record.bytes_per_second);
  out["speedSampleCount"] = record.speed_sample_count;
  out["state"] = transfer_state_text(record.state);
  out["updatedAt"] = record.updated_at;
  return out;
}

ordered_json transfer_update_to_json(const service::TransferUpdate& update) {
  ordered_json out = ordered_json::object();
  out["serviceId"] = update.service_id;
  out["transfer"] = transfer_record_to_json(update.transfer);
  return out;
}

ordered_json session_change_to_json(const service::SessionChange& change) {
  ordered_json out = ordered_json::object();
  if (const auto* upsert = std::get_if<service::SessionUpsert>(&change)) {
    out["kind"] = "upsert";
    out["serviceId"] = upsert->service_id;
    out["session"] = session_view_to_json(upsert->session);
  } else if (const auto* removed = std::get_if<service::SessionsRemoved>(&change)) {
    out["kind"] = "remove";
    out["serviceId"] = removed->service_id;
    out["ids"] = removed->ids;
  } else {
    out["kind"] = "reset";
    out["serviceId"] = std::get<service::SessionsReset>(change).service_id;
  }
  return out;
}

}  // namespace mirn::app
