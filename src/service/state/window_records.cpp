#include "service/state/window_records.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/compact_json.h"

namespace mirn::service {

namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json speed_json_or_null(const std::optional<double>& speed) {
  if (!speed || !std::isfinite(*speed)) return nullptr;
  return *speed;
}

}  // namespace

ordered_json session_view_to_json(const SessionView& view) {
  ordered_json out = ordered_json::object();
  out["id"] = view.id;
  out["address"] = view.address;
  out["deviceName"] = json_or_null(view.device_name);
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

}  // namespace mirn::service
