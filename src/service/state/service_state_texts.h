#pragma once

// The fixed texts of the service state: the start-up failures and the
// fault texts of the plain locks.

#include <string_view>

namespace mirn::service::texts {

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
