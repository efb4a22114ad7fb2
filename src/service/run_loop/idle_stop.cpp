#include "service/run_loop/idle_stop.h"

#include <atomic>

#include "service/state/journal.h"
#include "service/state/service_state.h"

namespace mirn::service {

bool idle_time_elapsed(std::optional<std::uint32_t> minutes, MonotonicTime now, MonotonicTime last_activity) {
  if (!minutes) return false;
  const std::uint64_t limit = static_cast<std::uint64_t>(*minutes) * 60;
  return elapsed_whole_seconds(last_activity, now) >= limit;
}

boost::asio::awaitable<bool> idle_stop_due(ServiceState& state) {
  const auto minutes = state.settings.idle_timeout_minutes;
  if (!minutes) co_return false;
  const auto active = co_await count_active_transfers(state);
  if (active != 0) co_return false;
  const auto now = state.clock->monotonic_now();
  co_return idle_time_elapsed(minutes, now, state.last_activity.load(std::memory_order_relaxed));
}

}  // namespace mirn::service
