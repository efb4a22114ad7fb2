#include "service/run_loop/service_sweep.h"

#include <string>
#include <utility>
#include <vector>

#include "service/run_loop/upload_expiry.h"
#include "service/state/service_state.h"
#include "service/state/sessions/cursor_walks.h"
#include "service/state/sessions/session_store.h"

namespace mirn::service {

namespace asio = boost::asio;

asio::awaitable<void> sweep_expired_sessions(ServiceState& service, asio::any_io_executor blocking_pool) {
  const auto ids = co_await take_expired_sessions(service);
  if (ids.empty()) co_return;
  co_await release_session_resources(service, ids, std::move(blocking_pool));
  emit_sessions_removed(service, ids);
}

asio::awaitable<void> sweep_idle_cursors(ServiceState& service) {
  auto cursors = co_await service.cursors.lock();
  cursor_map_retain(*cursors, service.clock->monotonic_now());
}

asio::awaitable<void> sweep_service(ServiceState& service, asio::any_io_executor blocking_pool) {
  co_await sweep_expired_sessions(service, blocking_pool);
  co_await expire_stale_uploads(service, blocking_pool);
  co_await sweep_idle_cursors(service);
}

}  // namespace mirn::service
