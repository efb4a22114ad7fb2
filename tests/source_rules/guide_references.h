#pragma once

// The guides (README.md, CONTRIBUTING.md and every README.md under src/)
// held to the tree: every backticked path they name must exist, and every
// backticked code name must occur in the sources, so that a move or a
// rename that leaves a guide behind is found.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace mirn::source_rules {

struct StaleReference {
  std::string guide;  // relative to the repository's root
  std::size_t line = 0;
  std::string written;  // between the backticks
  std::string why;      // "no such path" or "named nowhere in the sources"

  std::string describe() const;
};

// Every stale path or name of the guides under `repository_root`. A path
// is looked up from the root, from the guide's own folder and from src/;
// a code name (identifiers joined by `::` or `.`, with or without `()`)
// must occur as a word in a file of the tree other than the guides. What
// is neither (commands, sentences, headers, options) is not judged, nor
// what fenced code blocks hold.
[[nodiscard]] std::vector<StaleReference> stale_guide_references(const std::filesystem::path& repository_root);

}  // namespace mirn::source_rules
