#include "service/run_loop/record_stop_reason.h"

#include <string>

#include "common/log.h"
#include "service/run_loop/run_loop_texts.h"
#include "service/state/service_state.h"
#include "service/state/service_state_texts.h"

namespace mirn::service {
namespace {

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void record_stop_reason(ServiceState& state, StopReason reason) {
  auto stored = state.stop_reason.lock_or_fatal(texts::kStopReasonLockPoisoned);
  *stored = reason;
}

std::optional<StopReason> read_stop_reason(ServiceState& state) {
  auto stored = state.stop_reason.lock_or_fatal(texts::kStopReasonLockPoisoned);
  return *stored;
}

void service_ended_unexpectedly(ServiceState& state, const std::exception_ptr& failure) {
  if (!failure) return;
  log::logger(log::kServiceTarget).error("{} error={}", kLogServiceTaskFailed, describe(failure));
  record_stop_reason(state, StopReason::ended_unexpectedly);
}

}  // namespace mirn::service
