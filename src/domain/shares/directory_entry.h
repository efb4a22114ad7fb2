#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirn::shares {

enum class EntryKind { directory, file };

// One entry of a listing page of the download share, as the phone receives it.
struct DirectoryEntry {
  std::string name;
  std::string path;  // relative to the download share root, joined by "/"
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;  // 0 for a folder
  std::optional<std::string> modified_at;

  bool operator==(const DirectoryEntry&) const = default;
};

}  // namespace mirn::shares
