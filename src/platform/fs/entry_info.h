#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace mirn::platform {

enum class EntryType { regular, directory, symbolic_link, other };

using FileTime = std::chrono::system_clock::time_point;

// What the file system says about one entry, read without following a link
// unless the function says otherwise. A symbolic link is the counterpart of
// a reparse point; Linux knows no hidden or system attribute.
struct EntryInfo {
  EntryType type = EntryType::other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t link_count = 0;
  std::optional<FileTime> created;  // not every file system records it
  FileTime accessed;
  FileTime modified;
  FileTime changed;

  bool is_directory() const noexcept { return type == EntryType::directory; }
  bool is_regular() const noexcept { return type == EntryType::regular; }
  bool is_symbolic_link() const noexcept { return type == EntryType::symbolic_link; }
  bool same_file(const EntryInfo& other) const noexcept { return device == other.device && inode == other.inode; }
};

// The entry itself: a link is described, not followed.
[[nodiscard]] std::expected<EntryInfo, std::error_code> entry_info_no_follow(std::string_view path);

// What the path leads to, links followed.
[[nodiscard]] std::expected<EntryInfo, std::error_code> entry_info_follow(std::string_view path);

// The entry `name` inside the open folder `folder_fd`, not followed.
[[nodiscard]] std::expected<EntryInfo, std::error_code> entry_info_at(int folder_fd, std::string_view name);

// The object behind an open descriptor.
[[nodiscard]] std::expected<EntryInfo, std::error_code> entry_info_of(int fd);

}  // namespace mirn::platform
