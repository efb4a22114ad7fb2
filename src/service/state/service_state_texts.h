#pragma once

// The fixed texts of the service state: the start-up failures and the
// fault texts of the plain locks. A start-up failure ends in ": " and is
// followed by its cause.

#include <string_view>

namespace mirn::service::texts {

inline constexpr std::string_view kWorkFolderCreateFailed = "Temporärer Uploadordner konnte nicht erstellt werden: ";
inline constexpr std::string_view kMarkerCreateFailed =
    "Besitzmarkierung des Uploadordners konnte nicht erstellt werden: ";
inline constexpr std::string_view kMarkerWriteFailed =
    "Besitzmarkierung des Uploadordners konnte nicht geschrieben werden: ";
inline constexpr std::string_view kMarkerFlushFailed =
    "Besitzmarkierung des Uploadordners konnte nicht gespeichert werden: ";

inline constexpr std::string_view kAccessCodeLockPoisoned = "access code lock poisoned";
inline constexpr std::string_view kAuthAttemptLockPoisoned = "auth attempt lock poisoned";
inline constexpr std::string_view kInboxUsageLockPoisoned = "inbox usage lock poisoned";
inline constexpr std::string_view kStopReasonLockPoisoned = "stop reason lock poisoned";

}  // namespace mirn::service::texts
