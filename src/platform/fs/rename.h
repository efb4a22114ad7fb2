#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace mirn::platform {

// Moves `from` to `to` unless `to` exists (then: file_exists). Uses
// renameat2(RENAME_NOREPLACE) and falls back to link_then_unlink where the
// file system refuses the flag. Both folders are flushed afterwards.
[[nodiscard]] std::expected<void, std::error_code> rename_no_replace(std::string_view from, std::string_view to);

// The same between two open folders: `from_name` in `from_folder` moves to
// `to_name` in `to_folder`, unless that name is taken there (file_exists).
// Both names are single components looked up in the folders themselves, so
// a folder that was moved, or whose path now names a link, cannot send the
// file anywhere else. Where the file system refuses RENAME_NOREPLACE, the
// name is reserved as a new empty file and only that reservation is
// replaced. Both folders are flushed afterwards.
[[nodiscard]] std::expected<void, std::error_code> rename_no_replace_at(int from_folder, std::string_view from_name,
                                                                        int to_folder, std::string_view to_name);

// Moves `from` to `to` in one step, replacing what `to` names (a folder
// there is refused by the system). Both folders are flushed afterwards.
[[nodiscard]] std::expected<void, std::error_code> rename_replacing(std::string_view from, std::string_view to);

// The fallback on its own: a hard link under the new name (which fails if
// the name is taken), then the old name removed.
[[nodiscard]] std::expected<void, std::error_code> link_then_unlink(std::string_view from, std::string_view to);

// fsync of the folder at `path`, so that a rename or removal in it lasts.
[[nodiscard]] std::expected<void, std::error_code> sync_folder(std::string_view path);

}  // namespace mirn::platform
