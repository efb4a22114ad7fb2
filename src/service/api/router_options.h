#pragma once

// What a start may set of the phone router, apart from the routes' types,
// so that the start and its tests need not see the HTTP layer.

#include <chrono>

namespace mirn::api {

inline constexpr std::chrono::seconds kHandlerTimeLimit{120};

struct RouterOptions {
  std::chrono::steady_clock::duration handler_time_limit = kHandlerTimeLimit;
};

}  // namespace mirn::api
