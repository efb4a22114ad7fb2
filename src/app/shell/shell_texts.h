#pragma once

#include <string_view>

// What the window shell itself says: to the page when it refuses a
// message, in the window when its display cannot be shown again, and why
// the shell could not start.
namespace mirn::app::shell::shell_texts {

// The bridge's refusals.

inline constexpr std::string_view kMalformedMessage = "Ungültige Nachricht an das Programm.";
inline constexpr std::string_view kNotAllowedHere = "Diese Seite darf das Programm nicht ansprechen.";
inline constexpr std::string_view kNotReady = "Das Programm ist noch nicht bereit.";
inline constexpr std::string_view kOperationNotAllowed = "Diese Fensteroperation ist nicht erlaubt: ";
inline constexpr std::string_view kNoAnswer = "Der Befehl hat keine Antwort geliefert.";

// The web process ended too often in a short time.
inline constexpr std::string_view kRepeatedWebProcessEnd =
    "Die Anzeige von MIRN ist mehrmals kurz hintereinander abgestürzt und wird nicht erneut geladen. "
    "Beende MIRN über das Symbol im Infobereich und starte es neu.";

// Why the shell could not run: the detail after the start's failure.
inline constexpr std::string_view kNoDisplay = "keine grafische Sitzung (weder DISPLAY noch WAYLAND_DISPLAY nutzbar)";
inline constexpr std::string_view kProxyUnavailable = "der lokale Platzhalter-Proxy konnte nicht geöffnet werden";
inline constexpr std::string_view kSetupFailed = "die Einrichtung ist fehlgeschlagen";
inline constexpr std::string_view kUnknownShellFailure = "unbekannter Fehler der Fensterumgebung";

}  // namespace mirn::app::shell::shell_texts
