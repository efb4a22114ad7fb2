#include "service/api/directory/share_relative_text.h"

#include "common/text.h"

namespace mirn::api {
namespace {

// The rest of `path` after the names of `root`, compared name by name.
std::string_view below_root(std::string_view root, std::string_view path) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (!path.starts_with(root)) return path;
  const std::string_view rest = path.substr(root.size());
  if (!rest.empty() && rest.front() != '/') return path;  // "/a/bc" is not below "/a/b"
  return rest;
}

}  // namespace

std::string share_relative_text(std::string_view root, std::string_view path) {
  std::string_view rest = below_root(root, path);
  std::string out;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") continue;
    if (!out.empty()) out.push_back('/');
    out += text::replace_invalid_utf8(name);
  }
  return out;
}

}  // namespace mirn::api
