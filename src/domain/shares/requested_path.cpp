#include "domain/shares/requested_path.h"

#include "domain/shares/share_texts.h"

namespace mirn::shares {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

ShareResult<std::vector<std::string>> split_requested_path(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return refuse(texts::kInvalidPath);
  // A leading separator is a root; "\\server\share", "\\?\" and "\\.\" start with one too.
  if (!relative.empty() && is_separator(relative.front())) return refuse(texts::kInvalidPath);

  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    std::string_view name = relative.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return refuse(texts::kInvalidPath);
    names.emplace_back(name);
  }
  return names;
}

}  // namespace mirn::shares
