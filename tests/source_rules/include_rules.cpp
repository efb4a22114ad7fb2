/*
 * Judges the includes of a source tree by a text of rules, in which each line names a folder
 * followed by `+folder` and `-folder` words. The text is parsed first; every include found in a .h
 * or .cpp file is then judged by the line whose folder most closely holds the including file.
 * Within that line the longest matching folder decides, and a target outside the line's own folder
 * that no rule matches is refused. The refused includes are returned in order of file and line.
 */
#include "source_rules/include_rules.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace mirn::source_rules {
namespace {

// The words are views into `line`, so the caller must keep that text alive while using them.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// The rules write src/ itself as "."; inside the program its key is the empty string, which is
// also what `folder_of` gives for a path without a folder.
std::string folder_key(std::string_view folder) { return folder == "." ? std::string{} : std::string{folder}; }

// "service" holds "service" and "service/state", not "services".
bool folder_holds(std::string_view folder, std::string_view path) {
  if (folder.empty()) return true;
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// src/'s own line judges only the sources directly in src/: a new folder
// without a line of its own may include nothing until it gets one.
bool line_judges(const FolderRules& line, std::string_view from) {
  return line.folder.empty() ? from.empty() : folder_holds(line.folder, from);
}

// What a folder owns it may include without a rule. The line for src/ owns only the files directly
// in it, not those of its subfolders.
bool line_owns(const FolderRules& line, std::string_view target) {
  return line.folder.empty() ? target.empty() : folder_holds(line.folder, target);
}

// The longest folder wins: with lines for "service" and "service/state", a source in service/state
// is judged by the second alone. Of two lines for the same folder the first stays. The pointer
// leads into `rules` and is null when no line applies.
const FolderRules* judging_line(const IncludeRules& rules, std::string_view from) {
  const FolderRules* best = nullptr;
  for (const auto& line : rules.folders) {
    if (!line_judges(line, from)) continue;
    if (best == nullptr || line.folder.size() > best->folder.size()) best = &line;
  }
  return best;
}

std::string_view folder_of(std::string_view included) {
  const std::size_t slash = included.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : included.substr(0, slash);
}

struct WrittenInclude {
  std::string path;  // between the delimiters
  bool angled = false;
};

std::optional<WrittenInclude> written_include(std::string_view line) {
  const std::size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
  std::string_view rest = line.substr(hash + 1);
  // `min` turns npos, from a directive with nothing after the hash, into the full length, so
  // `remove_prefix` stays in range.
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (!rest.starts_with("include")) return std::nullopt;
  const std::size_t open = rest.find_first_of("\"<");
  if (open == std::string_view::npos) return std::nullopt;
  const bool angled = rest[open] == '<';
  // The closing delimiter must be of the same sort as the opening one. An include that names a
  // macro has neither and gives nullopt.
  const std::size_t close = rest.find(angled ? '>' : '"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return WrittenInclude{std::string{rest.substr(open + 1, close - open - 1)}, angled};
}

std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('/')); }

// The compiler finds <service/x.h> through -I src as it finds "service/x.h",
// so an angle-bracket include is judged when it names a folder of src/;
// <vector> or <boost/asio.hpp> are not src/'s.
bool judged(const WrittenInclude& include, const std::set<std::string, std::less<>>& top_folders) {
  if (!include.angled) return true;
  return include.path.find('/') != std::string::npos && top_folders.contains(first_segment(include.path));
}

std::set<std::string, std::less<>> top_folders_of(const std::filesystem::path& source_root) {
  std::set<std::string, std::less<>> folders;
  for (const auto& entry : std::filesystem::directory_iterator(source_root)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  return folders;
}

std::string as_written(const WrittenInclude& include) {
  return include.angled ? "<" + include.path + ">" : "\"" + include.path + "\"";
}

}  // namespace

std::expected<IncludeRules, RulesFileError> parse_include_rules(std::string_view text) {
  IncludeRules rules;
  std::size_t number = 0;
  std::istringstream lines{std::string{text}};
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // A hash starts a comment in the rules. The cut line needs a variable of its own because
    // `words` holds views into it.
    const std::string code = line.substr(0, line.find('#'));
    const auto words = words_of(code);
    if (words.empty()) continue;
    FolderRules folder{.folder = folder_key(words.front()), .rules = {}};
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string_view word = words[i];
      if (word.size() < 2 || (word.front() != '+' && word.front() != '-')) {
        // The first word without a sign, or with a sign alone, ends the parsing; the error carries
        // the line as written, comment included.
        return std::unexpected(RulesFileError{number, line});
      }
      folder.rules.push_back(FolderRule{.allows = word.front() == '+', .folder = std::string{word.substr(1)}});
    }
    rules.folders.push_back(std::move(folder));
  }
  return rules;
}

bool include_allowed(const IncludeRules& rules, std::string_view from, std::string_view included) {
  const FolderRules* line = judging_line(rules, from);
  // Without a judging line even a neighbour in the same folder is refused, since this test comes
  // before the one for includes without a folder.
  if (line == nullptr) return false;
  // "service/connection/../api/x.h" is service/api's, whatever it passes
  // through; a path that still climbs above src/ is no folder's.
  const std::string normal = std::filesystem::path(included).lexically_normal().generic_string();
  if (normal == ".." || normal.starts_with("../")) return false;
  // A view into `normal`, which has to stay alive for the rest of the function.
  const std::string_view target = folder_of(normal);
  // Without a folder, a quoted include names the including source's neighbour.
  if (target.empty() && !from.empty()) return true;
  // The line's own folder counts as a first match of its own length. For the line `service
  // -service/state +async`, service/state/y.h starts as allowed at length 7, then the rule of
  // length 13 refuses it; async/z.h starts as refused and is allowed by its rule.
  bool allowed = line_owns(*line, target);
  std::size_t decided_by = allowed ? line->folder.size() : 0;
  bool matched = allowed;
  for (const auto& rule : line->rules) {
    if (!folder_holds(rule.folder, target)) continue;
    // Only a strictly longer folder overrides, so the order of rules matters only between equal
    // ones, where the first holds. A rule naming the line's own folder changes nothing.
    if (matched && rule.folder.size() <= decided_by) continue;
    matched = true;
    allowed = rule.allows;
    decided_by = rule.folder.size();
  }
  return allowed;
}

std::vector<IncludeViolation> forbidden_includes(const IncludeRules& rules, const std::filesystem::path& source_root) {
  std::vector<IncludeViolation> violations;
  const auto top_folders = top_folders_of(source_root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
    const std::string file = entry.path().lexically_relative(source_root).generic_string();
    // Empty for a source directly in src/, which is the key `folder_key` gives that folder's line.
    const std::string from = std::filesystem::path(file).parent_path().generic_string();
    std::ifstream in(entry.path());
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      const auto included = written_include(line);
      if (!included || !judged(*included, top_folders) || include_allowed(rules, from, included->path)) continue;
      const FolderRules* judge = judging_line(rules, from);
      violations.push_back(IncludeViolation{
          .file = file,
          .line = number,
          .included = as_written(*included),
          .judged_by = judge == nullptr ? std::string{"(no line)"} : (judge->folder.empty() ? "." : judge->folder)});
    }
  }
  // Directory iteration has no fixed order, so sorting keeps the result the same from run to run.
  std::ranges::sort(violations, {}, [](const IncludeViolation& v) { return std::pair{v.file, v.line}; });
  return violations;
}

std::string IncludeViolation::describe() const {
  return "src/" + file + ":" + std::to_string(line) + " includes " + included + ", which the rules of " + judged_by +
         " in cmake/include_rules.txt do not allow";
}

}  // namespace mirn::source_rules
