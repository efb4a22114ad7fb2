#include "service/state/sessions/session_lookup.h"

#include <vector>

#include "common/rfc3339.h"
#include "service/state/sessions/same_address.h"
#include "service/state/sessions/session_store.h"

namespace mirn::service {

namespace asio = boost::asio;

namespace {

struct Found {
  std::optional<SessionRecord> valid;
  std::optional<std::string> expired_id;
};

// Everything under `sessions`: a hash probe, the two duration tests, the
// address compare and the refresh or the removal.
Found examine_locked(ServiceState& service, SessionMap& sessions, const std::string& token,
                     const asio::ip::address& client_address, MonotonicTime now) {
  const auto it = sessions.find(token);
  if (it == sessions.end()) return {};
  SessionRecord& record = it->second;
  if (session_expired(record, now)) {
    Found found;
    found.expired_id = record.id;
    sessions.erase(it);
    return found;
  }
  if (!same_address(record.client_address, client_address)) return {};
  record.last_activity_at = format_rfc3339(service.clock->wall_now());
  record.last_activity_instant = now;
  Found found;
  found.valid = record;
  return found;
}

}  // namespace

asio::awaitable<std::optional<SessionRecord>> lookup_session(ServiceState& service, std::string token,
                                                             asio::ip::address client_address,
                                                             asio::any_io_executor blocking_pool) {
  const MonotonicTime now = service.clock->monotonic_now();
  Found found;
  {
    auto sessions = co_await service.sessions.lock();
    found = examine_locked(service, *sessions, token, client_address, now);
  }
  if (found.valid) {
    service.last_activity.store(now, std::memory_order_relaxed);
    co_return std::move(found.valid);
  }
  if (!found.expired_id) co_return std::nullopt;

  const std::vector<std::string> ids{std::move(*found.expired_id)};
  co_await release_session_resources(service, ids, std::move(blocking_pool));
  emit_sessions_removed(service, ids);
  co_return std::nullopt;
}

}  // namespace mirn::service
