#pragma once

// What the desktop program tells the page and the tray about the service:
// the names of the page's events, the tray icon's id, the tooltips and
// payloads of the two stops the service announces, and the sentences the
// page shows for the stops that end in an error.

#include <string_view>

namespace mirn::app::page_event_texts {

inline constexpr std::string_view kServiceStatusChanged = "service-status-changed";
inline constexpr std::string_view kNetworkChanged = "network-changed";
inline constexpr std::string_view kSessionsChanged = "sessions-changed";
inline constexpr std::string_view kTransferUpdated = "transfer-updated";

inline constexpr std::string_view kMainTrayId = "main-tray";

inline constexpr std::string_view kTooltipIdleStop = "MIRN – wegen Inaktivität gestoppt";
inline constexpr std::string_view kTooltipNetworkLost = "MIRN – Netzwerk verloren, Dienst gestoppt";

// Keys in sorted order, as the page has always received them.
inline constexpr std::string_view kIdleStopPayload = R"({"reason":"idle","status":"stopped"})";
inline constexpr std::string_view kNetworkLostPayload = R"({"available":false})";

inline constexpr std::string_view kStopShareReplaced =
    "Ein freigegebener Ordner wurde ersetzt oder umgeleitet. MIRN wurde sicher gestoppt.";
inline constexpr std::string_view kStopNetworkLost =
    "Die ausgewählte Netzwerkverbindung wurde getrennt oder geändert. MIRN wurde sicher gestoppt.";
inline constexpr std::string_view kStopListenerFailed = "Der Netzwerkdienst konnte keine Verbindungen mehr annehmen.";
inline constexpr std::string_view kStopEndedUnexpectedly = "Der Netzwerkdienst wurde unerwartet beendet.";

}  // namespace mirn::app::page_event_texts
