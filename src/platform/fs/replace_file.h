#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace mirn::platform {

// Gives the file at `path` the content `bytes` in one step: the bytes go to
// a new file beside it, are flushed, and that file is moved over `path`. A
// reader finds the old bytes or all the new ones, never a part of them, and
// a failure at any step leaves the old file as it was and no temporary file
// behind. A link at `path` is followed: the file it leads to is replaced.
// When `path` names anything but a regular file (a folder, a named pipe, a
// device, a dangling link) nothing is opened for writing and the call fails
// with not_a_regular_file(). A replaced file keeps its permission bits; a
// new one gets those of any new file of this process.
[[nodiscard]] std::expected<void, std::error_code> replace_file_contents(std::string_view path,
                                                                         std::span<const std::byte> bytes);

}  // namespace mirn::platform
