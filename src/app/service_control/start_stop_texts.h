#pragma once

// What the desktop's start and stop show in the tray and tell the windows.

#include <string_view>

#include "app/page_events/page_event_texts.h"

namespace mirn::app {

inline constexpr std::string_view kMainTrayId = page_event_texts::kMainTrayId;
inline constexpr std::string_view kServiceStatusChanged = page_event_texts::kServiceStatusChanged;
inline constexpr std::string_view kTooltipRunning = "MIRN – Dienst läuft";
inline constexpr std::string_view kTooltipStopped = "MIRN – Dienst gestoppt";
inline constexpr std::string_view kStatusRunningPayload = R"({"status":"running"})";
inline constexpr std::string_view kStatusStoppedPayload = R"({"status":"stopped"})";

}  // namespace mirn::app
