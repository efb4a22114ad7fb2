#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirn::api {

enum class EntryKind { directory, file };

// One entry of a listing page, as the phone receives it.
struct DirectoryEntry {
  std::string name;
  std::string path;  // relative to the download share root, joined by "/"
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;  // 0 for a folder
  std::optional<std::string> modified_at;

  bool operator==(const DirectoryEntry&) const = default;
};

// One page as a cursor produced it.
struct CursorPage {
  std::vector<DirectoryEntry> entries;
  std::uint64_t page = 0;
  bool finished = false;  // the folder's end was reached on this page
};

// The reply body of a listing request.
struct DirectoryPage {
  std::string path;   // the query's path text, unchanged
  std::string query;  // the lowered search text
  std::vector<DirectoryEntry> entries;
  std::optional<std::string> next_cursor;    // both set, or both absent
  std::optional<std::uint64_t> next_page;
};

}  // namespace mirn::api
