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

}  // namespace mirn::platform
