#include "service/state/sessions/session_store.h"

#include <algorithm>

#include "service/state/service_events.h"
#include "service/state/sessions/cursor_store.h"
#include "service/state/sessions/download_leases.h"
#include "service/state/sessions/same_address.h"
#include "service/state/sessions/upload_removal.h"

namespace mirn::service {

namespace asio = boost::asio;

std::vector<std::string> collect_expired_session_ids(const SessionMap& sessions, MonotonicTime now) {
  std::vector<std::string> ids;
  for (const auto& [token, record] : sessions) {
    if (session_expired(record, now)) ids.push_back(record.id);
  }
  return ids;
}

void session_retain_expired(SessionMap& sessions, MonotonicTime now) {
  std::erase_if(sessions, [now](const auto& entry) { return session_expired(entry.second, now); });
}

std::size_t count_sessions_for_address(const SessionMap& sessions, const asio::ip::address& address) {
  return static_cast<std::size_t>(std::ranges::count_if(
      sessions, [&](const auto& entry) { return same_address(entry.second.client_address, address); }));
}

void session_map_remove(SessionMap& sessions, const std::string& session_id) {
  std::erase_if(sessions, [&](const auto& entry) { return entry.second.id == session_id; });
}

void emit_session_upsert(const ServiceState& service, const SessionRecord& record) {
  report_sessions_changed(service, SessionUpsert{service.service_id, session_view(record)});
}

void emit_sessions_removed(const ServiceState& service, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  report_sessions_changed(service, SessionsRemoved{service.service_id, ids});
}

void emit_sessions_reset(const ServiceState& service) {
  report_sessions_changed(service, SessionsReset{service.service_id});
}

const SessionRecord* find_live_session(const SessionMap& sessions, const std::string& token,
                                       const asio::ip::address& client_address, MonotonicTime now) {
  const auto it = sessions.find(token);
  if (it == sessions.end()) return nullptr;
  const SessionRecord& record = it->second;
  if (!same_address(record.client_address, client_address) || session_expired(record, now)) return nullptr;
  return &record;
}

asio::awaitable<bool> take_session(ServiceState& service, const std::string& session_id) {
  auto sessions = co_await service.sessions.lock();
  const std::size_t before = sessions->size();
  session_map_remove(*sessions, session_id);
  co_return sessions->size() != before;
}

asio::awaitable<std::vector<std::string>> take_expired_sessions(ServiceState& service) {
  auto sessions = co_await service.sessions.lock();
  const MonotonicTime now = service.clock->monotonic_now();
  auto ids = collect_expired_session_ids(*sessions, now);
  session_retain_expired(*sessions, now);
  co_return ids;
}

asio::awaitable<std::vector<std::string>> take_all_sessions(ServiceState& service) {
  SessionMap taken;
  {
    auto sessions = co_await service.sessions.lock();
    taken.swap(*sessions);
  }
  std::vector<std::string> ids;
  ids.reserve(taken.size());
  for (const auto& [token, record] : taken) ids.push_back(record.id);
  co_return ids;
}

asio::awaitable<void> release_session_resources(ServiceState& service, std::vector<std::string> ids,
                                                asio::any_io_executor blocking_pool) {
  for (const std::string& id : ids) {
    co_await cancel_session_downloads(service, id);
    co_await remove_session_uploads(service, id, blocking_pool);
    co_await remove_session_cursors(service, id);
  }
}

}  // namespace mirn::service
