#include "service/state/service_events.h"

#include <nlohmann/json.hpp>

#include "common/compact_json.h"
#include "service/state/service_state.h"
#include "service/state/service_state_texts.h"
#include "service/state/window_records.h"

namespace mirn::service {

namespace {

void send(const ServiceState& service, std::string_view event, const std::expected<std::string, std::string>& json) {
  if (!service.app_handle || !json) return;
  service.app_handle->emit_to_all_windows(event, *json);
}

void set_main_tray_tooltip(const ServiceState& service, std::string_view tooltip) {
  if (!service.app_handle) return;
  service.app_handle->set_tray_tooltip(texts::main_tray_id, tooltip);
}

}  // namespace

void emit_status_event(const ServiceState& service, std::string_view event, const nlohmann::json& payload) {
  if (!service.app_handle) return;
  send(service, event, write_compact(payload));
}

void emit_session_event(const ServiceState& service, std::string_view event, const SessionEventKind& payload) {
  if (!service.app_handle) return;
  send(service, event, write_compact(session_event_to_json(payload)));
}

void emit_transfer_event(const ServiceState& service, std::string_view event, const TransferUpdatedPayload& payload) {
  if (!service.app_handle) return;
  send(service, event, write_compact(transfer_updated_to_json(payload)));
}

void announce_idle_stop(const ServiceState& service) {
  set_main_tray_tooltip(service, texts::tooltip_idle_stop);
  emit_status_event(service, texts::event_service_status_changed, {{"status", "stopped"}, {"reason", "idle"}});
}

void announce_network_lost(const ServiceState& service) {
  set_main_tray_tooltip(service, texts::tooltip_network_lost);
  emit_status_event(service, texts::event_network_changed, {{"available", false}});
}

}  // namespace mirn::service
