#include "service/state/sessions/cursor_store.h"

#include <vector>

#include "async/blocking_call.h"
#include "service/state/sessions/cursor_walks.h"
#include "service/state/sessions/same_address.h"
#include "service/state/sessions/session_store.h"

namespace mirn::service {

namespace asio = boost::asio;

namespace {

using CursorHandle = std::shared_ptr<DirectoryCursor>;

bool session_still_valid(const SessionMap& sessions, const std::string& token, const std::string& session_id,
                         const asio::ip::address& client_address, MonotonicTime now) {
  const SessionRecord* record = find_live_session(sessions, token, client_address, now);
  return record != nullptr && record->id == session_id;
}

void evict_oldest_finished_when_full(CursorMap& cursors) {
  if (cursors.size() < kCursorEvictionSize) return;
  if (const auto oldest = oldest_finished_cursor(cursors)) cursors.erase(*oldest);
}

std::optional<CursorRefusal> open_cursor_limit(const CursorMap& cursors, const std::string& session_id,
                                               const asio::ip::address& client_address) {
  if (count_open_cursors(cursors) >= kMaxOpenCursors) return CursorRefusal::capacity;
  if (count_open_cursors_of_session(cursors, session_id) >= kMaxOpenCursorsPerSession) return CursorRefusal::session;
  if (count_open_cursors_of_address(cursors, client_address) >= kMaxOpenCursorsPerAddress) {
    return CursorRefusal::address;
  }
  return std::nullopt;
}

// What the idle test may read once a running page read has let go: the last
// use, or none when the cursor is busy again or broken, which never counts
// as idle.
struct IdleReading {
  std::optional<MonotonicTime> last_use;
};

[[nodiscard]] std::expected<IdleReading, CursorNotFound> wait_and_read_last_use(const CursorHandle& cursor) {
  (void)cursor->last_use_waiting();
  const auto status = cursor->try_status();
  if (!status || status->broken) return IdleReading{};
  return IdleReading{status->last_use};
}

// Cursors leave the map under its lock but end after it, so that closing
// their folder enumerations never happens with the store held.
std::vector<CursorHandle> take_if(CursorMap& cursors, auto&& matches) {
  std::vector<CursorHandle> taken;
  for (auto it = cursors.begin(); it != cursors.end();) {
    if (!matches(*it->second)) {
      ++it;
      continue;
    }
    taken.push_back(std::move(it->second));
    it = cursors.erase(it);
  }
  return taken;
}

}  // namespace

asio::awaitable<std::expected<void, CursorRefusal>> register_cursor(ServiceState& service, std::string session_token,
                                                                    std::string session_id,
                                                                    asio::ip::address client_address,
                                                                    std::string cursor_id, CursorHandle cursor) {
  auto sessions = co_await service.sessions.lock();
  const MonotonicTime now = service.clock->monotonic_now();
  if (!session_still_valid(*sessions, session_token, session_id, client_address, now)) {
    co_return std::unexpected(CursorRefusal::invalid);
  }
  auto cursors_guard = co_await service.cursors.lock_after(sessions);
  CursorMap& cursors = *cursors_guard;
  cursor_map_retain(cursors, now);
  cursor_map_remove_finished(cursors, session_id);
  evict_oldest_finished_when_full(cursors);
  if (const auto refusal = open_cursor_limit(cursors, session_id, client_address)) {
    co_return std::unexpected(*refusal);
  }
  cursors.insert_or_assign(std::move(cursor_id), std::move(cursor));
  co_return std::expected<void, CursorRefusal>{};
}

asio::awaitable<std::expected<CursorHandle, CursorNotFound>> find_cursor(ServiceState& service, std::string cursor_id,
                                                                         std::string session_id, std::string path,
                                                                         std::string search,
                                                                         asio::any_io_executor blocking_pool) {
  CursorHandle cursor;
  {
    auto cursors = co_await service.cursors.lock();
    const auto it = cursors->find(cursor_id);
    if (it == cursors->end()) co_return std::unexpected(CursorNotFound{});
    cursor = it->second;
  }
  if (cursor->session_id() != session_id || cursor->path() != path || cursor->search() != search) {
    co_return std::unexpected(CursorNotFound{});
  }

  auto waiting = async::run_blocking(
      blocking_pool, [cursor] { return wait_and_read_last_use(cursor); }, CursorNotFound{});
  auto reading = co_await std::move(waiting);
  if (!reading) co_return std::unexpected(reading.error());
  const MonotonicTime now = service.clock->monotonic_now();
  if (!reading->last_use || elapsed_whole_seconds(*reading->last_use, now) < kCursorIdleSeconds) co_return cursor;

  CursorHandle removed;
  {
    auto cursors = co_await service.cursors.lock();
    const auto it = cursors->find(cursor_id);
    if (it != cursors->end() && it->second == cursor) {
      removed = std::move(it->second);
      cursors->erase(it);
    }
  }
  co_return std::unexpected(CursorNotFound{});
}

asio::awaitable<void> remove_cursor(ServiceState& service, std::string cursor_id) {
  CursorHandle removed;
  {
    auto cursors = co_await service.cursors.lock();
    const auto it = cursors->find(cursor_id);
    if (it == cursors->end()) co_return;
    removed = std::move(it->second);
    cursors->erase(it);
  }
}

asio::awaitable<void> remove_session_cursors(ServiceState& service, std::optional<std::string> session_id) {
  std::vector<CursorHandle> removed;
  {
    auto cursors = co_await service.cursors.lock();
    removed = take_if(*cursors,
                      [&](const DirectoryCursor& cursor) { return !session_id || cursor.session_id() == *session_id; });
  }
}

}  // namespace mirn::service
