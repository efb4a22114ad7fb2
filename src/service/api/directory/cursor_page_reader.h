#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "service/api/common/api_error.h"
#include "service/api/directory/directory_entry.h"
#include "service/api/directory/directory_reader.h"

namespace mirn::api {

inline constexpr std::uint32_t max_reads_per_page = 256;
inline constexpr std::uint32_t max_entries_per_page = 200;
inline constexpr std::chrono::seconds cursor_idle_limit{120};

// The part of a cursor that changes, guarded by the cursor's own mutex.
struct CursorProgress {
  std::unique_ptr<DirectoryReader> reader;
  std::optional<CursorPage> last_page;
  MonotonicTime last_use{};
  std::uint64_t next_page = 0;
  bool finished = false;
  // Set while a page is being read and cleared when it was answered: a read
  // that ended abnormally leaves it set, and the cursor is unusable.
  bool broken = false;
};

// Answers page `page` of a cursor: the repeat of the last page, or the next
// page read afresh (at most 256 reads and 200 kept entries, sorted). The
// caller holds the cursor's mutex. `search` is the lowered search text.
std::expected<CursorPage, ApiError> read_page_locked(CursorProgress& progress, const std::string& search,
                                                     std::uint64_t page, MonotonicTime now);

}  // namespace mirn::api
