#pragma once

#include <string_view>

// Why the single-instance guard could not hold this start.
namespace mirn::app::shell::instance_texts {

inline constexpr std::string_view kRuntimeFolderUnusable =
    "Der Laufzeitordner für die Einzelinstanz ist nicht nutzbar.";
inline constexpr std::string_view kLockFileUnusable = "Die Sperrdatei der Einzelinstanz ist nicht nutzbar.";
inline constexpr std::string_view kSocketPathTooLong = "Der Pfad des Einzelinstanz-Sockets ist zu lang.";
inline constexpr std::string_view kSocketUnusable = "Der Einzelinstanz-Socket konnte nicht angelegt werden.";
inline constexpr std::string_view kFirstInstanceUnreachable = "MIRN läuft bereits, antwortet aber nicht.";
inline constexpr std::string_view kUnknownFailure = "Unbekannter Fehler der Einzelinstanz.";

}  // namespace mirn::app::shell::instance_texts
