#pragma once

#include <string_view>

// What the tray shows: its menu's labels and why it could not be offered.
namespace mirn::app::shell::tray_texts {

inline constexpr std::string_view kOpen = "Öffnen";
inline constexpr std::string_view kStopService = "Dienst stoppen";
inline constexpr std::string_view kQuit = "MIRN beenden";

inline constexpr std::string_view kNoSessionBus = "Das Tray-Symbol braucht den Sitzungsbus, der nicht erreichbar ist.";
inline constexpr std::string_view kExportFailed = "Das Tray-Symbol konnte nicht auf dem Sitzungsbus angeboten werden.";
inline constexpr std::string_view kMenuFailed = "Das Menü des Tray-Symbols konnte nicht angelegt werden.";
inline constexpr std::string_view kTrayFailed = "Das Tray-Symbol konnte nicht angelegt werden.";

}  // namespace mirn::app::shell::tray_texts
