#pragma once

// The coroutine form that g++ 12 compiles correctly (src/async/README.md):
// no co_await inside the condition of an if, while or switch, in a
// conditional expression (?:), inside a declaration's initialiser
// (`Type name(co_await ..)`, `Record r{.x = co_await ..}`), after a
// structured binding's `auto [..] =`, nor of a call that builds an object
// (a braced initialiser or a lambda) in its arguments; and no awaited
// result thrown away by a cast to void.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::source_rules {

struct AwaitOutOfForm {
  std::string file;
  std::size_t line = 0;
  // "if", "while", "switch", "?:", "initialiser", "structured binding",
  // "argument object" or "void cast"
  std::string where;

  std::string describe() const;
};

// The awaits out of form in one source's text; `file` names it in the result.
[[nodiscard]] std::vector<AwaitOutOfForm> awaits_out_of_form(std::string_view text, std::string_view file);

// The same for every .h and .cpp under `source_root`.
[[nodiscard]] std::vector<AwaitOutOfForm> awaits_out_of_form_in(const std::filesystem::path& source_root);

}  // namespace mirn::source_rules
