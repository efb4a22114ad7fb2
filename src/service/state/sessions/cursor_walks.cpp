#include "service/state/sessions/cursor_walks.h"

#include <algorithm>

#include "service/state/sessions/same_address.h"

namespace mirn::service {

namespace {

bool idle_too_long(const CursorStatus& status, MonotonicTime now) {
  return elapsed_whole_seconds(status.last_use, now) >= kCursorIdleSeconds;
}

// A finished cursor that can be examined now; busy and broken ones never are.
bool known_finished(const std::optional<CursorStatus>& status) { return !cursor_counts_as_open(status); }

template <class Keep>
std::size_t count_open_where(const CursorMap& cursors, Keep keep) {
  return static_cast<std::size_t>(std::ranges::count_if(cursors, [&](const auto& entry) {
    return keep(*entry.second) && cursor_counts_as_open(entry.second->try_status());
  }));
}

}  // namespace

void cursor_map_retain(CursorMap& cursors, MonotonicTime now) {
  std::erase_if(cursors, [now](const auto& entry) {
    const auto status = entry.second->try_status();
    return status && !status->broken && idle_too_long(*status, now);
  });
}

void cursor_map_remove_finished(CursorMap& cursors, const std::string& session_id) {
  std::erase_if(cursors, [&](const auto& entry) {
    return entry.second->session_id() == session_id && known_finished(entry.second->try_status());
  });
}

std::optional<std::string> oldest_finished_cursor(const CursorMap& cursors) {
  std::optional<std::string> oldest;
  MonotonicTime oldest_use{};
  for (const auto& [id, cursor] : cursors) {
    const auto status = cursor->try_status();
    if (!known_finished(status)) continue;
    if (oldest && status->last_use >= oldest_use) continue;
    oldest = id;
    oldest_use = status->last_use;
  }
  return oldest;
}

std::size_t count_open_cursors(const CursorMap& cursors) {
  return count_open_where(cursors, [](const DirectoryCursor&) { return true; });
}

std::size_t count_open_cursors_of_session(const CursorMap& cursors, const std::string& session_id) {
  return count_open_where(cursors, [&](const DirectoryCursor& cursor) { return cursor.session_id() == session_id; });
}

std::size_t count_open_cursors_of_address(const CursorMap& cursors, const boost::asio::ip::address& address) {
  return count_open_where(
      cursors, [&](const DirectoryCursor& cursor) { return same_address(cursor.client_address(), address); });
}

}  // namespace mirn::service
