#include "service/run_loop/idle_stop.h"

#include <atomic>

#include "service/state/journal.h"
#include "service/state/service_state.h"

namespace mirn::service {

bool idle_time_elapsed(std::optional<std::uint32_t> minutes, std::int64_t now_unix, std::int64_t last_activity_unix) {
  if (!minutes) return false;
  const std::int64_t limit = static_cast<std::int64_t>(*minutes) * 60;
  std::int64_t idle = 0;
  // A span too wide for 64 bits lies far past any limit, or far before it.
  if (__builtin_sub_overflow(now_unix, last_activity_unix, &idle)) return now_unix > last_activity_unix;
  return idle >= limit;
}

boost::asio::awaitable<bool> idle_stop_due(ServiceState& state) {
  const auto minutes = state.settings.idle_timeout_minutes;
  if (!minutes) co_return false;
  const auto active = co_await count_active_transfers(state);
  if (active != 0) co_return false;
  const auto now = unix_seconds(*state.clock);
  co_return idle_time_elapsed(minutes, now, state.last_activity.load(std::memory_order_relaxed));
}

}  // namespace mirn::service
