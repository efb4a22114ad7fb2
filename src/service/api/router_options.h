#pragma once

// What a start may set of the phone router, apart from the routes' types,
// so that the start and its tests need not see the HTTP layer.

#include <chrono>

#include "service/api/common/upload_limits.h"

namespace mirn::api {

inline constexpr std::chrono::seconds kHandlerTimeLimit{120};

struct RouterOptions {
  std::chrono::steady_clock::duration handler_time_limit = kHandlerTimeLimit;
  // The slowest a chunk body may arrive; for the handlers that
  // service_route_handlers binds.
  upload_limits::ChunkBodyFloor chunk_body_floor{};
};

}  // namespace mirn::api
