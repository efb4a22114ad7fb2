#pragma once

#include <exception>
#include <optional>

#include "service/state/stop_reason.h"

namespace mirn::service {

struct ServiceState;

// Replaces the service's stop reason; the last writer wins.
void record_stop_reason(ServiceState& state, StopReason reason);

std::optional<StopReason> read_stop_reason(ServiceState& state);

// Called by the desktop side with the joined result of the run-loop task:
// a failure (an exception, or the task's cancellation) is logged and
// recorded as an unexpected end; its payload is dropped.
void service_ended_unexpectedly(ServiceState& state, const std::exception_ptr& failure);

}  // namespace mirn::service
