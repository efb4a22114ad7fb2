#pragma once

// What the desktop program tells the page and the tray about the service:
// the names of the page's events, the tray icon's id, and the tooltips and
// payloads of the two stops the service makes by itself.

#include <string_view>

namespace mirn::app::window_texts {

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

}  // namespace mirn::app::window_texts
