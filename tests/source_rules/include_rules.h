#pragma once

// The layer rules of src/ (cmake/include_rules.txt) and the check of every
// include of src/'s own headers against them: quoted ones, and those in
// angle brackets that name a folder of src/.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::source_rules {

struct FolderRule {
  bool allows = false;
  std::string folder;
};

struct FolderRules {
  std::string folder;  // "." for src/ itself
  std::vector<FolderRule> rules;
};

struct IncludeRules {
  std::vector<FolderRules> folders;
};

// Line number and text of a line the rules file cannot read.
struct RulesFileError {
  std::size_t line = 0;
  std::string text;
};

[[nodiscard]] std::expected<IncludeRules, RulesFileError> parse_include_rules(std::string_view text);

struct IncludeViolation {
  std::string file;  // relative to src/
  std::size_t line = 0;
  std::string included;   // as written, with its quotes or angle brackets
  std::string judged_by;  // the rules line's folder

  std::string describe() const;
};

// `from` is the source's folder relative to src/ ("" for src/ itself),
// `included` the path between the delimiters as written; it is judged by
// the folder it names once "." and ".." are resolved.
[[nodiscard]] bool include_allowed(const IncludeRules& rules, std::string_view from, std::string_view included);

// Every include of every .h and .cpp under `source_root` that the rules
// forbid: quoted ones, and angle-bracket ones whose first folder is a
// folder of `source_root`.
[[nodiscard]] std::vector<IncludeViolation> forbidden_includes(const IncludeRules& rules,
                                                               const std::filesystem::path& source_root);

}  // namespace mirn::source_rules
