#pragma once

// The fixed texts of the run loop: the stop reasons it records and what it
// logs.

#include <string_view>

namespace mirn::service {

// The stop reason of an idle stop; the desktop side compares with it.
inline constexpr std::string_view kAutoStop = "AUTO_STOP";

// Stop reasons shown in the window.
inline constexpr std::string_view kStopReasonShareReplaced =
    "Ein freigegebener Ordner wurde ersetzt oder umgeleitet. MIRN wurde sicher gestoppt.";
inline constexpr std::string_view kStopReasonNetworkLost =
    "Die ausgewählte Netzwerkverbindung wurde getrennt oder geändert. MIRN wurde sicher gestoppt.";
inline constexpr std::string_view kStopReasonListenerFailed =
    "Der Netzwerkdienst konnte keine Verbindungen mehr annehmen.";
inline constexpr std::string_view kStopReasonServiceEnded = "Der Netzwerkdienst wurde unerwartet beendet.";

// Log messages of the run loop.
inline constexpr std::string_view kLogConnectionError = "HTTP connection closed with an error";
inline constexpr std::string_view kLogConnectionShutdown = "HTTP connection closed during shutdown";
inline constexpr std::string_view kLogListenerFailed = "TCP listener stopped with an error";
inline constexpr std::string_view kLogServiceTaskFailed = "HTTP service task stopped unexpectedly";

}  // namespace mirn::service
