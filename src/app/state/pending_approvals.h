#pragma once

// One-time consents of the start sequence: handed out with a refusal,
// valid for 120 seconds on the monotonic clock, kept in memory only.

#include <chrono>
#include <string>

#include "common/clock.h"
#include "network/network_adapter.h"

namespace mirn::app {

inline constexpr std::chrono::seconds kApprovalValidity{120};

struct PendingNetworkApproval {
  std::string token;
  network::NetworkAdapter network;
  MonotonicTime expiry;
};

struct PendingBroadShareApproval {
  std::string token;
  std::string path;
  MonotonicTime expiry;
};

}  // namespace mirn::app
