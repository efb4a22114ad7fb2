#include "service/api/directory/cursor_page_reader.h"

#include "common/text.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/directory/listing_order.h"
#include "service/api/directory/modified_at.h"

namespace mirn::api {
namespace {

constexpr std::string_view kWorkFolderName = ".mirn";

// Linux has no hidden or system attribute; a leading dot is its hidden mark.
// A name that is not valid UTF-8 cannot be asked for by any request; shown
// with U+FFFD in its place it would name another file, one whose real name
// holds U+FFFD there.
bool is_listed_name(std::string_view final_name) {
  if (final_name.empty()) return true;
  if (!text::is_valid_utf8(final_name)) return false;
  return final_name != kWorkFolderName && !final_name.starts_with('.');
}

shares::DirectoryEntry to_directory_entry(OpenedEntry&& opened, std::string_view enumerated_name) {
  shares::DirectoryEntry entry;
  entry.name = text::replace_invalid_utf8(opened.final_name.empty() ? enumerated_name : opened.final_name);
  entry.path = std::move(opened.share_relative_path);
  entry.kind = opened.is_directory ? shares::EntryKind::directory : shares::EntryKind::file;
  entry.size = opened.is_directory ? 0 : opened.size;
  entry.modified_at = format_modified_at(opened.modified_seconds, opened.modified_nanoseconds);
  return entry;
}

bool matches_search(const shares::DirectoryEntry& entry, const std::string& search) {
  if (search.empty()) return true;
  return text::to_lower_full(entry.name).find(search) != std::string::npos;
}

}  // namespace

// One pass over the enumeration, bounded by reads and kept entries.
service::FreshEntries FolderPageSource::read_next_entries(const std::string& search) {
  service::FreshEntries fresh;
  for (std::uint32_t reads = 0; reads < kMaxReadsPerPage; ++reads) {
    auto next = reader_->next_name();
    if (!next) continue;  // a failed read is skipped but counted
    if (!next->has_value()) {
      fresh.finished = true;
      break;
    }
    const std::string& name = **next;
    auto opened = reader_->open_entry(name);
    if (!opened || !is_listed_name(opened->final_name)) continue;
    shares::DirectoryEntry entry = to_directory_entry(std::move(*opened), name);
    if (!matches_search(entry, search)) continue;
    fresh.entries.push_back(std::move(entry));
    if (fresh.entries.size() == kMaxEntriesPerPage) break;
  }
  sort_listing_page(fresh.entries);
  return fresh;
}

ApiError cursor_page_error(service::CursorPageError error) {
  switch (error) {
    case service::CursorPageError::broken:
      return errors::directory_cursor_failed;
    case service::CursorPageError::expired:
      return errors::cursor_expired;
    case service::CursorPageError::page_mismatch:
      break;
  }
  return errors::cursor_page_mismatch;
}

[[nodiscard]] std::expected<service::CursorPage, ApiError> read_cursor_page(service::DirectoryCursor& cursor,
                                                                            std::uint64_t page, MonotonicTime now) {
  auto read = cursor.read_page(page, now);
  if (!read) return std::unexpected(cursor_page_error(read.error()));
  return std::move(*read);
}

}  // namespace mirn::api
