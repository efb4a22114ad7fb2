#include "service/state/sessions/directory_cursor.h"

#include "common/saturating.h"

namespace mirn::service {

DirectoryCursor::DirectoryCursor(std::string session_id, boost::asio::ip::address client_address, std::string path,
                                 std::string search, std::unique_ptr<CursorPageSource> source, MonotonicTime created)
    : session_id_(std::move(session_id)),
      client_address_(client_address),
      path_(std::move(path)),
      search_(std::move(search)) {
  progress_.source = std::move(source);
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

[[nodiscard]] std::expected<CursorPage, CursorPageError> DirectoryCursor::read_page(std::uint64_t page,
                                                                                    MonotonicTime now) {
  std::lock_guard lock(mutex_);
  Progress& progress = progress_;
  if (progress.broken) return std::unexpected(CursorPageError::broken);
  if (now - progress.last_use >= kCursorIdleLimit) return std::unexpected(CursorPageError::expired);
  if (progress.last_page && progress.last_page->page == page) {
    progress.last_use = now;
    return *progress.last_page;
  }
  if (page != progress.next_page || progress.finished) return std::unexpected(CursorPageError::page_mismatch);

  progress.broken = true;
  FreshEntries fresh = progress.source->read_next_entries(search_);
  progress.finished = fresh.finished;
  progress.last_use = now;
  progress.next_page = saturating_add(progress.next_page, 1);
  progress.last_page = CursorPage{std::move(fresh.entries), page, progress.finished};
  progress.broken = false;
  return *progress.last_page;
}

bool cursor_counts_as_open(const std::optional<CursorStatus>& status) noexcept {
  return !status || status->broken || !status->finished;
}

}  // namespace mirn::service
