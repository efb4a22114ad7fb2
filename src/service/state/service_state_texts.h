#pragma once

// The fixed texts of the service state: event names, the tray icon, the
// tooltips of the automatic stops, the start-up failures and the fault
// texts of the plain locks.

#include <string_view>

namespace mirn::service::texts {

inline constexpr std::string_view event_service_status_changed = "service-status-changed";
inline constexpr std::string_view event_network_changed = "network-changed";
inline constexpr std::string_view event_sessions_changed = "sessions-changed";
inline constexpr std::string_view event_transfer_updated = "transfer-updated";

inline constexpr std::string_view main_tray_id = "main-tray";
inline constexpr std::string_view tooltip_idle_stop = "MIRN – wegen Inaktivität gestoppt";
inline constexpr std::string_view tooltip_network_lost = "MIRN – Netzwerk verloren, Dienst gestoppt";

inline constexpr std::string_view work_folder_create_failed = "Temporärer Uploadordner konnte nicht erstellt werden: ";
inline constexpr std::string_view marker_create_failed =
    "Besitzmarkierung des Uploadordners konnte nicht erstellt werden: ";
inline constexpr std::string_view marker_write_failed =
    "Besitzmarkierung des Uploadordners konnte nicht geschrieben werden: ";
inline constexpr std::string_view marker_flush_failed =
    "Besitzmarkierung des Uploadordners konnte nicht gespeichert werden: ";

inline constexpr std::string_view access_code_lock_poisoned = "access code lock poisoned";
inline constexpr std::string_view auth_attempt_lock_poisoned = "auth attempt lock poisoned";
inline constexpr std::string_view inbox_usage_lock_poisoned = "inbox usage lock poisoned";
inline constexpr std::string_view stop_reason_lock_poisoned = "stop reason lock poisoned";

}  // namespace mirn::service::texts
