#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace mirn::platform {

// The final path of what `path` names, links followed, as the kernel
// reports it for an open descriptor. Fails when the path does not exist or
// cannot be opened.
[[nodiscard]] std::expected<std::string, std::error_code> canonical_path(std::string_view path);

// The path under which the open object is found now. Fails for objects
// without a path (pipes, sockets) and for files that were deleted.
[[nodiscard]] std::expected<std::string, std::error_code> final_path_of(int fd);

}  // namespace mirn::platform
