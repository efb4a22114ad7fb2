#include "service/api/directory/cursor_page_reader.h"

#include <limits>

#include "common/text.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/directory/listing_order.h"
#include "service/api/directory/modified_at.h"

namespace mirn::api {
namespace {

constexpr std::string_view work_folder_name = ".mirn";

// Linux has no hidden or system attribute; a leading dot is its hidden mark.
// A name that is not valid UTF-8 cannot be asked for by any request; shown
// with U+FFFD in its place it would name another file, one whose real name
// holds U+FFFD there.
bool is_listed_name(std::string_view final_name) {
  if (final_name.empty()) return true;
  if (!text::is_valid_utf8(final_name)) return false;
  return final_name != work_folder_name && !final_name.starts_with('.');
}

DirectoryEntry to_directory_entry(OpenedEntry&& opened, std::string_view enumerated_name) {
  DirectoryEntry entry;
  entry.name = text::replace_invalid_utf8(opened.final_name.empty() ? enumerated_name : opened.final_name);
  entry.path = std::move(opened.share_relative_path);
  entry.kind = opened.is_directory ? EntryKind::directory : EntryKind::file;
  entry.size = opened.is_directory ? 0 : opened.size;
  entry.modified_at = format_modified_at(opened.modified_seconds, opened.modified_nanoseconds);
  return entry;
}

bool matches_search(const DirectoryEntry& entry, const std::string& search) {
  if (search.empty()) return true;
  return text::to_lower_full(entry.name).find(search) != std::string::npos;
}

// One pass over the enumeration, bounded by reads and kept entries.
std::vector<DirectoryEntry> read_fresh_entries(CursorProgress& progress, const std::string& search) {
  std::vector<DirectoryEntry> kept;
  for (std::uint32_t reads = 0; reads < max_reads_per_page; ++reads) {
    auto next = progress.reader->next_name();
    if (!next) continue;  // a failed read is skipped but counted
    if (!next->has_value()) {
      progress.finished = true;
      break;
    }
    const std::string& name = **next;
    auto opened = progress.reader->open_entry(name);
    if (!opened || !is_listed_name(opened->final_name)) continue;
    DirectoryEntry entry = to_directory_entry(std::move(*opened), name);
    if (!matches_search(entry, search)) continue;
    kept.push_back(std::move(entry));
    if (kept.size() == max_entries_per_page) break;
  }
  sort_listing_page(kept);
  return kept;
}

std::uint64_t saturating_increment(std::uint64_t value) noexcept {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

std::expected<CursorPage, ApiError> read_page_locked(CursorProgress& progress, const std::string& search,
                                                     std::uint64_t page, MonotonicTime now) {
  if (progress.broken) return std::unexpected(errors::directory_cursor_failed);
  if (now - progress.last_use >= cursor_idle_limit) return std::unexpected(errors::cursor_expired);
  if (progress.last_page && progress.last_page->page == page) {
    progress.last_use = now;
    return *progress.last_page;
  }
  if (page != progress.next_page || progress.finished) return std::unexpected(errors::cursor_page_mismatch);

  progress.broken = true;
  std::vector<DirectoryEntry> entries = read_fresh_entries(progress, search);
  progress.last_use = now;
  progress.next_page = saturating_increment(progress.next_page);
  progress.last_page = CursorPage{std::move(entries), page, progress.finished};
  progress.broken = false;
  return *progress.last_page;
}

}  // namespace mirn::api
