#include "platform/fs/path.h"

#include <algorithm>

namespace mirn::platform {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool is_absolute_path(std::string_view path) noexcept { return path.starts_with('/'); }

bool path_equals(std::string_view a, std::string_view b) {
  return is_absolute_path(a) == is_absolute_path(b) && path_components(a) == path_components(b);
}

bool path_inside(std::string_view path, std::string_view folder) {
  if (is_absolute_path(path) != is_absolute_path(folder)) return false;
  auto names = path_components(path);
  auto folder_names = path_components(folder);
  if (folder_names.size() > names.size()) return false;
  return std::equal(folder_names.begin(), folder_names.end(), names.begin());
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += name;
  return joined;
}

std::optional<std::string> parent_path(std::string_view path) {
  auto names = path_components(path);
  if (names.empty()) return std::nullopt;
  if (names.size() == 1) {
    if (!is_absolute_path(path)) return std::nullopt;
    return std::string("/");
  }
  std::string parent = is_absolute_path(path) ? "/" : "";
  for (std::size_t i = 0; i + 1 < names.size(); ++i) parent = join_path(parent, names[i]);
  return parent;
}

std::string_view path_file_name(std::string_view path) {
  auto names = path_components(path);
  return names.empty() ? std::string_view{} : names.back();
}

std::expected<std::string, std::error_code> to_system_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return std::string(path);
}

std::expected<std::string, std::error_code> to_system_name(std::string_view name) {
  auto system_name = to_system_path(name);
  if (!system_name) return std::unexpected(system_name.error());
  if (system_name->empty() || *system_name == "." || *system_name == ".." ||
      system_name->find('/') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return system_name;
}

}  // namespace mirn::platform
