#include "source_rules/guide_references.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

namespace mirn::source_rules {
namespace {

namespace fs = std::filesystem;
using Words = std::set<std::string, std::less<>>;

// Files the guides quote that are no file of the tree: the user's own, or
// another program's.
constexpr std::array<std::string_view, 2> kOutsideNames = {
    "settings.json",  // the user's own, passed to mirn_test_server
    "user.js",        // Firefox's preferences file
};

// Folders whose files are neither sources nor part of the checkout's own
// text: what the build and the package managers write, and the fuzzers'
// seeds.
constexpr std::array<std::string_view, 5> kNotSources = {".git", "build", "node_modules", "dist", "seeds"};

constexpr std::array<std::string_view, 15> kPathEndings = {".h",  ".cpp",   ".txt", ".json", ".md",
                                                           ".ts", ".tsx",   ".mjs", ".js",   ".py",
                                                           ".sh", ".cmake", ".css", ".html", ".png"};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

void add_words(std::string_view text, Words& words) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !is_word_char(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && is_word_char(text[at])) ++at;
    if (at > start) words.emplace(text.substr(start, at - start));
  }
}

bool is_guide(const fs::path& relative) {
  const auto name = relative.filename();
  return name == "README.md" || name == "CONTRIBUTING.md";
}

// The check's own sources name the stale paths and names they plant.
bool is_the_check(const fs::path& relative) {
  return relative == "tests/source_rules/guide_references.cpp" ||
         relative == "tests/source_rules/source_rules_test.cpp";
}

bool skipped_folder(const fs::path& relative) {
  const auto name = relative.filename().string();
  return std::ranges::find(kNotSources, name) != kNotSources.end();
}

// What the tree holds: the words of every file but the guides and the
// folders above (a file too large or holding a NUL byte is no text), and
// the names of all its files.
struct Tree {
  Words words;
  Words file_names;
};

Tree read_tree(const fs::path& root) {
  Tree tree;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
    const auto relative = entry->path().lexically_relative(root);
    if (entry->is_directory()) {
      if (skipped_folder(relative)) entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file() || is_the_check(relative)) continue;
    tree.file_names.insert(relative.filename().string());
    if (relative.extension() == ".md" || entry->file_size() > 1024 * 1024) continue;
    const std::string text = read_text(entry->path());
    if (text.find('\0') != std::string::npos) continue;
    add_words(text, tree.words);
  }
  return tree;
}

std::vector<fs::path> guides_of(const fs::path& root) {
  std::vector<fs::path> guides;
  for (const char* top : {"README.md", "CONTRIBUTING.md"}) {
    if (fs::exists(root / top)) guides.emplace_back(top);
  }
  if (fs::is_directory(root / "src")) {
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
      const auto relative = entry.path().lexically_relative(root);
      if (entry.is_regular_file() && is_guide(relative)) guides.push_back(relative);
    }
  }
  std::ranges::sort(guides);
  return guides;
}

struct Span {
  std::size_t line = 0;
  std::string text;
};

// The backticked spans outside fenced code blocks.
std::vector<Span> spans_of(std::string_view text) {
  std::vector<Span> spans;
  std::istringstream lines{std::string{text}};
  std::size_t number = 0;
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 3, "```") == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      spans.push_back(Span{number, line.substr(open + 1, close - open - 1)});
      open = line.find('`', close + 1);
    }
  }
  return spans;
}

bool ends_like_a_file(std::string_view text) {
  return std::ranges::any_of(kPathEndings, [&](std::string_view ending) { return text.ends_with(ending); });
}

enum class Kind { path, name, unjudged };

Kind kind_of(std::string_view text) {
  if (text.empty() || text.find_first_of(" \t\"'=,;") != std::string_view::npos) return Kind::unjudged;
  // The user's folders, variables and addresses are the machine's, not the tree's.
  if (text.front() == '~' || text.front() == '$' || text.front() == '/' || text.front() == '-') return Kind::unjudged;
  if (text.find("://") != std::string_view::npos) return Kind::unjudged;
  if (text.find('/') != std::string_view::npos || ends_like_a_file(text)) return Kind::path;
  static const std::regex code_name(R"(([A-Za-z_]\w*)((::|\.)[A-Za-z_]\w*)*(::)?(\(\)|\{\})?)");
  if (std::regex_match(text.begin(), text.end(), code_name)) return Kind::name;
  return Kind::unjudged;
}

// A path up to its first placeholder ("seeds/<name>/", "api/*.h",
// "upload/{id}", "state/…"): the folder before it must exist.
std::string judged_part(std::string_view path) {
  const std::size_t placeholder = std::min({path.find('<'), path.find('{'), path.find('*'), path.find("…")});
  if (placeholder == std::string_view::npos) return std::string{path};
  const std::size_t slash = path.substr(0, placeholder).rfind('/');
  return slash == std::string_view::npos ? std::string{} : std::string{path.substr(0, slash + 1)};
}

// A path with a folder is looked up from the root, the guide's folder and
// src/; a bare file name ("tab.mjs") names a file anywhere in the tree.
bool path_exists(const fs::path& root, const Tree& tree, const fs::path& guide_folder, std::string_view written) {
  const std::string path = judged_part(written);
  if (path.empty() || path.starts_with("build/")) return true;  // a placeholder, or what the build writes
  if (path.find('/') == std::string::npos) return tree.file_names.contains(path);
  for (const fs::path& from : {root, root / guide_folder, root / "src"}) {
    if (fs::exists(from / path)) return true;
  }
  return false;
}

bool name_occurs(const Words& words, std::string_view name) {
  Words segments;
  add_words(name, segments);
  return std::ranges::all_of(segments, [&](const std::string& segment) { return words.contains(segment); });
}

}  // namespace

std::vector<StaleReference> stale_guide_references(const fs::path& repository_root) {
  const Tree tree = read_tree(repository_root);
  std::vector<StaleReference> stale;
  for (const auto& guide : guides_of(repository_root)) {
    for (const auto& span : spans_of(read_text(repository_root / guide))) {
      if (std::ranges::find(kOutsideNames, span.text) != kOutsideNames.end()) continue;
      const Kind kind = kind_of(span.text);
      bool found = true;
      if (kind == Kind::path) {
        found = path_exists(repository_root, tree, guide.parent_path(), span.text);
      } else if (kind == Kind::name) {
        found = name_occurs(tree.words, span.text);
      }
      if (found) continue;
      stale.push_back(StaleReference{.guide = guide.generic_string(),
                                     .line = span.line,
                                     .written = span.text,
                                     .why = kind == Kind::path ? "no such path" : "named nowhere in the sources"});
    }
  }
  return stale;
}

std::string StaleReference::describe() const {
  return guide + ":" + std::to_string(line) + ": `" + written + "`: " + why;
}

}  // namespace mirn::source_rules
