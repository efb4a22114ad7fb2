#include "service/state/session_record.h"

namespace mirn::service {

bool session_expired(const SessionRecord& record, MonotonicTime now) noexcept {
  return elapsed_whole_seconds(record.last_activity_instant, now) >= kSessionIdleLimitSeconds ||
         elapsed_whole_seconds(record.created_instant, now) >= kSessionAgeLimitSeconds;
}

SessionView session_view(const SessionRecord& record) {
  return SessionView{record.id,          record.client_address.to_string(),
                     record.device_name, record.client_name,
                     record.created_at,  record.last_activity_at};
}

std::vector<SessionView> collect_live_sessions(const SessionMap& sessions, MonotonicTime now) {
  std::vector<SessionView> views;
  for (const auto& [token, record] : sessions) {
    if (!session_expired(record, now)) views.push_back(session_view(record));
  }
  return views;
}

}  // namespace mirn::service
