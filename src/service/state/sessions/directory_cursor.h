#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/clock.h"
#include "domain/shares/directory_entry.h"

namespace mirn::service {

inline constexpr std::chrono::seconds kCursorIdleLimit{120};

// One page as a cursor produced it.
struct CursorPage {
  std::vector<shares::DirectoryEntry> entries;
  std::uint64_t page = 0;
  bool finished = false;  // the folder's end was reached on this page
};

// Why a cursor answered no page; the listing answers each with its own error.
enum class CursorPageError {
  broken,         // an earlier page read ended abnormally
  expired,        // unused for 120 s
  page_mismatch,  // neither the last page again nor the next one
};

// What one fresh read of the folder gave.
struct FreshEntries {
  std::vector<shares::DirectoryEntry> entries;
  bool finished = false;  // the folder's end was reached
};

// The folder enumeration behind a cursor, which the listing provides: which
// entries a page shows and in which order. Called only under the cursor's
// lock, in the blocking pool.
class CursorPageSource {
 public:
  virtual ~CursorPageSource() = default;
  // The next page's entries whose names match `search` (lowered).
  virtual FreshEntries read_next_entries(const std::string& search) = 0;
};

// What the store's walks may read of a cursor without waiting.
struct CursorStatus {
  MonotonicTime last_use;
  std::uint64_t next_page = 0;
  bool finished = false;
  bool broken = false;
};

// One open folder enumeration of a listing in progress, shared by the
// cursor store, the requests that continue it and the page-reading jobs.
// The fixed fields are read without the lock; the progress is under the
// cursor's own mutex, which a page read holds for the whole page.
class DirectoryCursor {
 public:
  DirectoryCursor(std::string session_id, boost::asio::ip::address client_address, std::string path, std::string search,
                  std::unique_ptr<CursorPageSource> source, MonotonicTime created);

  const std::string& session_id() const noexcept { return session_id_; }
  const boost::asio::ip::address& client_address() const noexcept { return client_address_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& search() const noexcept { return search_; }

  // For the store's walks: the status, or none while a page is being read.
  std::optional<CursorStatus> try_status() const;

  // Waits for a running page read. Blocking: call it in the blocking pool.
  MonotonicTime last_use_waiting() const;

  // Answers page `page`: the repeat of the last page, or the next page read
  // afresh from the source. Blocking.
  [[nodiscard]] std::expected<CursorPage, CursorPageError> read_page(std::uint64_t page, MonotonicTime now);

 private:
  // The part of a cursor that changes.
  struct Progress {
    std::unique_ptr<CursorPageSource> source;
    std::optional<CursorPage> last_page;
    MonotonicTime last_use{};
    std::uint64_t next_page = 0;
    bool finished = false;
    // Set while a page is being read and cleared when it was answered: a
    // read that ended abnormally leaves it set, and the cursor is unusable.
    bool broken = false;
  };

  const std::string session_id_;
  const boost::asio::ip::address client_address_;
  const std::string path_;
  const std::string search_;
  mutable std::mutex mutex_;
  Progress progress_;
};

// A finished cursor has served its last page; an open one has not. A busy
// or broken cursor counts as open and in use.
bool cursor_counts_as_open(const std::optional<CursorStatus>& status) noexcept;

}  // namespace mirn::service
