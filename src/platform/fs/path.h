#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Component-wise handling of absolute POSIX paths. Share decisions are made
// on canonical paths, which hold no "." or ".." and no repeated slashes, so
// plain splitting at "/" is exact for them.
namespace mirn::platform {

// The names of a path, without the root; "/" has none. Empty pieces from
// repeated slashes are skipped.
std::vector<std::string_view> path_components(std::string_view path);

bool is_absolute_path(std::string_view path) noexcept;

// Same root and the same names in the same order, compared exactly.
bool path_equals(std::string_view a, std::string_view b);

// `path` lies inside `folder`, or equals it.
bool path_inside(std::string_view path, std::string_view folder);

std::string join_path(std::string_view folder, std::string_view name);

// The folder that holds `path`; none for "/" and for a relative single name.
std::optional<std::string> parent_path(std::string_view path);

// The last name of `path`; empty for "/".
std::string_view path_file_name(std::string_view path);

// The path as a C string for a system call. A NUL byte would silently cut
// the path short and make the call act on another file, so it is refused.
[[nodiscard]] std::expected<std::string, std::error_code> to_system_path(std::string_view path);

// A name looked up inside an open folder, as a C string for a system call:
// one component, neither "." nor "..", so that it can reach nothing outside
// that folder.
[[nodiscard]] std::expected<std::string, std::error_code> to_system_name(std::string_view name);

}  // namespace mirn::platform
