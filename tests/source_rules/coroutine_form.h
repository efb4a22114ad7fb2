#pragma once

// The coroutine form that g++ 12 compiles correctly (src/async/README.md):
// no co_await inside the condition of an if, while or switch, nor in a
// conditional expression (?:).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::source_rules {

struct AwaitOutOfForm {
  std::string file;
  std::size_t line = 0;
  std::string where;  // "if", "while", "switch" or "?:"

  std::string describe() const;
};

// The awaits out of form in one source's text; `file` names it in the result.
[[nodiscard]] std::vector<AwaitOutOfForm> awaits_out_of_form(std::string_view text, std::string_view file);

// The same for every .h and .cpp under `source_root`.
[[nodiscard]] std::vector<AwaitOutOfForm> awaits_out_of_form_in(const std::filesystem::path& source_root);

}  // namespace mirn::source_rules
