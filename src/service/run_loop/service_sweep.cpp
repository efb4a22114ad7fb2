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
  auto taking = take_expired_sessions(service);
  const auto ids = co_await std::move(taking);
  if (ids.empty()) co_return;
  auto releasing = release_session_resources(service, ids, std::move(blocking_pool));
  co_await std::move(releasing);
  emit_sessions_removed(service, ids);
}

asio::awaitable<void> sweep_idle_cursors(ServiceState& service) {
  auto cursors = co_await service.cursors.lock();
  cursor_map_retain(*cursors, service.clock->monotonic_now());
}

asio::awaitable<void> sweep_service(ServiceState& service, asio::any_io_executor blocking_pool) {
  auto sessions = sweep_expired_sessions(service, blocking_pool);
  co_await std::move(sessions);
  auto uploads = expire_stale_uploads(service, blocking_pool);
  co_await std::move(uploads);
  auto cursors = sweep_idle_cursors(service);
  co_await std::move(cursors);
}

}  // namespace mirn::service
