#pragma once

// Files that are only ever added to at their end (the daily logs). Every
// write goes to the end through O_APPEND, also when another process adds
// to the same file meanwhile.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace mirn::platform {

// Opens `path` for appending (and for reading back, closed on exec). A
// missing file is created with mode 0666 less the umask; a final link is
// followed.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_for_appending(std::string_view path);

// How much of an append went out before it stopped, and why it stopped.
struct ShortWrite {
  std::size_t written = 0;
  std::error_code error;
};

// Appends all of `bytes`, writing again after an interrupted or partial
// write; stops at the first write that fails or takes nothing (a full disk
// may take part of the bytes first).
[[nodiscard]] std::expected<void, ShortWrite> append_all(const UniqueFd& file, std::span<const std::byte> bytes);

// True when the file holds bytes and the last of them is not a line feed:
// a line that an earlier writer could not end.
[[nodiscard]] std::expected<bool, std::error_code> ends_inside_line(const UniqueFd& file);

}  // namespace mirn::platform
