#pragma once

// What the run loop logs. Why it stopped it records as a StopReason; the
// words for that belong to the program that shows them.

#include <string_view>

namespace mirn::service {

inline constexpr std::string_view kLogConnectionError = "HTTP connection closed with an error";
inline constexpr std::string_view kLogConnectionShutdown = "HTTP connection closed during shutdown";
inline constexpr std::string_view kLogListenerFailed = "TCP listener stopped with an error";
inline constexpr std::string_view kLogServiceTaskFailed = "HTTP service task stopped unexpectedly";

}  // namespace mirn::service
