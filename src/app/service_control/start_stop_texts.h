#pragma once

// What the desktop's start and stop show in the tray and tell the windows.

#include <string_view>

#include "service/state/service_state_texts.h"

namespace mirn::app {

inline constexpr std::string_view kMainTrayId = service::texts::main_tray_id;
inline constexpr std::string_view kServiceStatusChanged = service::texts::event_service_status_changed;
inline constexpr std::string_view kTooltipRunning = "MIRN – Dienst läuft";
inline constexpr std::string_view kTooltipStopped = "MIRN – Dienst gestoppt";
inline constexpr std::string_view kStatusRunningPayload = R"({"status":"running"})";
inline constexpr std::string_view kStatusStoppedPayload = R"({"status":"stopped"})";

}  // namespace mirn::app
