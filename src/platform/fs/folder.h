#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace mirn::platform {

enum class FolderCreation { created, already_there };

// Creates one folder level, private to the owner (mode 0700). A folder, or
// anything else, already at the path gives already_there; the caller then
// checks what it found.
[[nodiscard]] std::expected<FolderCreation, std::error_code> create_private_folder(std::string_view path);

// Removes a file's name, or an empty folder; never follows a link.
[[nodiscard]] std::expected<void, std::error_code> remove_file(std::string_view path);
[[nodiscard]] std::expected<void, std::error_code> remove_empty_folder(std::string_view path);

// Removes the name `name` of the open folder `folder` when it is not a
// folder; a link goes, never what it leads to.
[[nodiscard]] std::expected<void, std::error_code> remove_file_at(int folder, std::string_view name);

// Removes the entry `name` of the open folder `folder`, whatever it is. A
// link goes, never what it leads to; a folder goes with all it holds, as
// long as that is reached through no link and lies on no other mount, and
// no deeper than `kDeepestRemovedLevel` below. What cannot be removed that
// way stays, and the first failure is given.
inline constexpr int kDeepestRemovedLevel = 32;
[[nodiscard]] std::expected<void, std::error_code> remove_entry_beneath(int folder, std::string_view name);

}  // namespace mirn::platform
