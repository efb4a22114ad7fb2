#include "service/api/directory/directory_cursor.h"

namespace mirn::api {

DirectoryCursor::DirectoryCursor(std::string session_id, boost::asio::ip::address client_address, std::string path,
                                 std::string search, std::unique_ptr<DirectoryReader> reader, MonotonicTime created)
    : session_id_(std::move(session_id)),
      client_address_(client_address),
      path_(std::move(path)),
      search_(std::move(search)) {
  progress_.reader = std::move(reader);
  progress_.last_use = created;
}

std::optional<CursorStatus> DirectoryCursor::try_status() const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return CursorStatus{progress_.last_use, progress_.next_page, progress_.finished, progress_.broken};
}

MonotonicTime DirectoryCursor::last_use_waiting() const {
  std::lock_guard lock(mutex_);
  return progress_.last_use;
}

std::expected<CursorPage, ApiError> DirectoryCursor::read_page(std::uint64_t page, MonotonicTime now) {
  std::lock_guard lock(mutex_);
  return read_page_locked(progress_, search_, page, now);
}

bool cursor_counts_as_open(const std::optional<CursorStatus>& status) noexcept {
  return !status || status->broken || !status->finished;
}

}  // namespace mirn::api
