/*
 * Finds co_await expressions standing in forbidden places by one left-to-right scan of characters,
 * without a real parse. Each source is first copied with its comments and literals blanked. A loop
 * then keeps a stack of open brackets together with facts about the current statement. An await is
 * judged as soon as it is met, against that stack and the text around it, except for the ?: rule,
 * which waits until the statement ends. The blanked copy keeps the length and line ends of the
 * source, so an offset in it gives the right line of the original.
 */
#include "source_rules/coroutine_form.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

namespace mirn::source_rules {
namespace {

constexpr std::string_view kAwait = "co_await";

// The cast matters because std::isalnum is undefined for a negative char other than EOF, which a
// non-ASCII byte may be.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text with comments, string and character literals turned into blanks
// (line ends kept), so that only code is scanned and lines still count.
std::string code_only(std::string_view text) {
  std::string code(text);
  std::size_t i = 0;
  // `to` may be npos or lie past the end; the second bound in the loop absorbs both.
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < code.size(); ++k) {
      if (code[k] != '\n') code[k] = ' ';
    }
  };
  while (i < code.size()) {
    if (code.compare(i, 2, "//") == 0) {
      const std::size_t end = code.find('\n', i);
      blank(i, end);
      i = end == std::string::npos ? code.size() : end;
    } else if (code.compare(i, 2, "/*") == 0) {
      const std::size_t end = code.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? code.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (code.compare(i, 2, "R\"") == 0 && (i == 0 || !is_word_char(code[i - 1]))) {
      // The closing mark includes the delimiter written before the parenthesis: `R"x(a)x"` ends at
      // `)x"`, so a bare `)"` inside does not end it. Without any `(`, `close` takes in the rest
      // of the text, is not found, and everything from here on is blanked.
      const std::size_t open = code.find('(', i);
      // Appended piece by piece: g++ 12 warns (-Wrestrict) on a literal
      // added to a temporary string once the operator is inlined.
      std::string close(1, ')');
      close.append(code, i + 2, open - i - 2);
      close.push_back('"');
      const std::size_t end = code.find(close, open);
      const std::size_t stop = end == std::string::npos ? code.size() : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (code[i] == '"' ||
               (code[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(code[i - 1]))))) {
      // A quote after a hex digit is a digit separator (1'000), not a literal.
      const char quote = code[i];
      // A backslash skips the character after it, so `\"` does not end the literal. A line end
      // does stop the search, so an unpaired quote blanks no more than its own line. `k` can step
      // past the end of the text, which `blank` and the outer loop both tolerate.
      std::size_t k = i + 1;
      while (k < code.size() && code[k] != quote && code[k] != '\n') k += code[k] == '\\' ? 2 : 1;
      blank(i, k + 1);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return code;
}

// Skips blanks first, so both `if(` and `if (` give "if" when `at` is the parenthesis. The result
// is empty when something other than a word character comes before, and it is a view into `code`.
std::string_view word_before(std::string_view code, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1])) != 0) --end;
  std::size_t start = end;
  while (start > 0 && is_word_char(code[start - 1])) --start;
  return code.substr(start, end - start);
}

// Both neighbours are checked so that a longer identifier such as `co_await_all` does not match.
// `at` must not exceed the size of `code`, or `compare` throws.
bool is_await_at(std::string_view code, std::size_t at) {
  if (code.compare(at, kAwait.size(), kAwait) != 0) return false;
  const bool starts = at == 0 || !is_word_char(code[at - 1]);
  const std::size_t after = at + kAwait.size();
  return starts && (after >= code.size() || !is_word_char(code[after]));
}

// Lines count from 1. The scan starts at the top of the text on each call, which is affordable
// because it runs only for a reported await.
std::size_t line_of(std::string_view code, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t k = 0; k < at; ++k) line += code[k] == '\n' ? 1 : 0;
  return line;
}

std::size_t skip_blanks_back(std::string_view code, std::size_t end) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1])) != 0) --end;
  return end;
}

// These words can stand before a call, so `return f(` would otherwise look like the declaration
// `Type name(`.
bool is_keyword_before_call(std::string_view word) {
  constexpr std::string_view keywords[] = {"return", "co_return", "co_await", "co_yield", "else",     "case",
                                           "throw",  "new",       "delete",   "sizeof",   "operator", "typename"};
  for (const auto keyword : keywords) {
    if (word == keyword) return true;
  }
  return false;
}

// `Type name(`: a parenthesis right after a name that follows a type (a
// name, a template's `>`, `*` or `&`), not after `->`, `.` or `::`.
bool opens_declaration(std::string_view code, std::size_t paren) {
  if (paren == 0 || !is_word_char(code[paren - 1])) return false;
  std::size_t start = paren;
  while (start > 0 && is_word_char(code[start - 1])) --start;
  if (std::isdigit(static_cast<unsigned char>(code[start])) != 0) return false;
  // `before == start` means that nothing blank separates the name from what precedes it, as in
  // `a.f(` or `x::f(`.
  const std::size_t before = skip_blanks_back(code, start);
  if (before == start || before == 0) return false;  // `f(` right after an operator or at the start
  const char type_end = code[before - 1];
  // Tells `std::vector<int> v(`, a declaration, from `p-> f(`, a member call.
  if (type_end == '>') return before < 2 || code[before - 2] != '-';
  if (type_end == '*' || type_end == '&') return true;
  if (!is_word_char(type_end)) return false;
  return !is_keyword_before_call(word_before(code, before));
}

// An initialiser's brace (`Record r{`, `Type{`, `= {`, `return {`, `f({`)
// rather than a block's, which clang-format sets after a blank.
bool opens_initialiser(std::string_view code, std::size_t brace) {
  // The test leans on the formatting: `Record{` touches its name, while `struct Record {` has a
  // blank and falls through to the checks below, which find no initialiser there.
  if (brace == 0) return false;
  const char right_before = code[brace - 1];
  if (is_word_char(right_before) || right_before == '>') return true;
  const std::size_t before = skip_blanks_back(code, brace);
  if (before == 0) return false;
  const char previous = code[before - 1];
  if (previous == '=' || previous == '(' || previous == ',') return true;
  const std::string_view word = word_before(code, before);
  return word == "return" || word == "co_return";
}

// `auto [a, b] =` (or `auto& [..] =`) right before `at`.
bool after_structured_binding(std::string_view code, std::size_t statement_start, std::size_t at) {
  // Walks backwards through `auto& [a, b] =` piece by piece: the `=`, the `]`, its `[`, any `&` or
  // `*`, then `auto`. The bound `statement_start` keeps it from matching brackets of an earlier
  // statement.
  std::size_t end = skip_blanks_back(code, at);
  if (end <= statement_start || code[end - 1] != '=') return false;
  end = skip_blanks_back(code, end - 1);
  if (end <= statement_start || code[end - 1] != ']') return false;
  const std::size_t open = code.rfind('[', end - 1);
  if (open == std::string_view::npos || open < statement_start) return false;
  std::size_t before = skip_blanks_back(code, open);
  while (before > statement_start && (code[before - 1] == '&' || code[before - 1] == '*')) {
    before = skip_blanks_back(code, before - 1);
  }
  return word_before(code, before) == "auto";
}

// `(void)` right before `at`: the awaited result thrown away unnamed.
bool cast_to_void(std::string_view code, std::size_t statement_start, std::size_t at) {
  std::size_t end = skip_blanks_back(code, at);
  if (end <= statement_start || code[end - 1] != ')') return false;
  end = skip_blanks_back(code, end - 1);
  if (word_before(code, end) != "void") return false;
  // 4 is the length of "void", so this steps over the word to the parenthesis that must open the
  // cast.
  const std::size_t before = skip_blanks_back(code, end - 4);
  return before > statement_start && code[before - 1] == '(';
}

// Whether the awaited expression from `from` to the end of its
// full-expression builds an object (a brace: an initialiser or a lambda)
// inside its call's parentheses.
bool awaits_call_with_built_argument(std::string_view code, std::size_t from) {
  // Depth is counted from the await itself. In `co_await f(Record{1})` the brace is met at depth
  // 1, so the answer is true; in `co_await f();` the semicolon at depth 0 ends the search. A
  // closer that takes the depth below zero belongs to a bracket opened before the await, so the
  // expression is over.
  int depth = 0;
  for (std::size_t k = from; k < code.size(); ++k) {
    const char c = code[k];
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (--depth < 0) return false;
    } else if (c == '{') {
      if (depth > 0) return true;
      return false;  // a block after the expression
    } else if (c == '}') {
      return false;
    } else if ((c == ';' || c == ',') && depth == 0) {
      return false;
    }
  }
  return false;
}

// The kind decides how far a bracket reaches: a condition counts for an await at any depth inside
// it, a declaration or initialiser only up to the nearest block. Square brackets are not put on
// the stack.
enum class Bracket { condition, paren, declaration, initialiser, block };

struct OpenBracket {
  Bracket kind;
  // A view into the blanked text, which must outlive the stack.
  std::string_view word;  // of a condition: "if", "while" or "switch"
};

}  // namespace

std::vector<AwaitOutOfForm> awaits_out_of_form(std::string_view text, std::string_view file) {
  const std::string code = code_only(text);
  std::vector<AwaitOutOfForm> found;
  std::vector<OpenBracket> open;
  // This and the next two variables describe the current statement and are reset together by
  // `end_statement`.
  std::size_t statement_start = 0;
  bool statement_has_question = false;
  std::vector<std::size_t> statement_awaits;
  auto report = [&](std::size_t at, std::string_view where) {
    found.push_back({std::string{file}, line_of(code, at), std::string{where}});
  };
  // The ?: rule is settled here because the question mark may follow the await, as in `co_await
  // f() ? a : b`. An await already reported for its surroundings is then reported a second time
  // under "?:".
  auto end_statement = [&](std::size_t at) {
    if (statement_has_question) {
      for (std::size_t await : statement_awaits) report(await, "?:");
    }
    statement_has_question = false;
    statement_awaits.clear();
    statement_start = at + 1;
  };
  // The first rule the await at `at` breaks, looking outwards from it.
  auto judge_enclosing = [&](std::size_t at) -> std::optional<std::string_view> {
    // Searches the whole stack, through blocks too, so an await in a lambda's body inside an `if`
    // condition still counts as in the condition.
    for (const auto& bracket : open) {
      if (bracket.kind == Bracket::condition) return bracket.word;
    }
    // Stops at the nearest block, since a lambda's body has statements of its own: in `Task t([&]
    // { co_await f(); })` the await is not part of the initialiser.
    for (auto it = open.rbegin(); it != open.rend() && it->kind != Bracket::block; ++it) {
      if (it->kind == Bracket::declaration || it->kind == Bracket::initialiser) return "initialiser";
    }
    if (after_structured_binding(code, statement_start, at)) return "structured binding";
    if (cast_to_void(code, statement_start, at)) return "void cast";
    if (awaits_call_with_built_argument(code, at + kAwait.size())) return "argument object";
    return std::nullopt;
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(') {
      const std::string_view word = word_before(code, i);
      if (word == "if" || word == "while" || word == "switch") {
        open.push_back({Bracket::condition, word});
      } else {
        open.push_back({opens_declaration(code, i) ? Bracket::declaration : Bracket::paren, {}});
      }
    } else if (c == '{') {
      // Only a block's brace ends the statement. An initialiser's brace leaves it running, so a
      // `?` after `Record r{..}` still belongs with the awaits inside the braces.
      const bool initialiser = opens_initialiser(code, i);
      open.push_back({initialiser ? Bracket::initialiser : Bracket::block, {}});
      if (!initialiser) end_statement(i);
    } else if (c == ')' || c == '}') {
      // The kind has to be read before the pop. Closers are not matched against their openers, and
      // one that meets an empty stack changes no bracket.
      const bool block = !open.empty() && open.back().kind == Bracket::block;
      if (!open.empty()) open.pop_back();
      if (block) end_statement(i);
    } else if (c == ';') {
      end_statement(i);
    } else if (c == '?') {
      statement_has_question = true;
    } else if (is_await_at(code, i)) {
      statement_awaits.push_back(i);
      if (const auto where = judge_enclosing(i)) report(i, *where);
      // Moves to the keyword's last character; the loop's own increment then passes it.
      i += kAwait.size() - 1;
    }
  }
  // Settles the ?: rule for a last statement that no semicolon or brace has ended.
  end_statement(code.size());
  return found;
}

std::vector<AwaitOutOfForm> awaits_out_of_form_in(const std::filesystem::path& source_root) {
  std::vector<AwaitOutOfForm> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    // The generic form has forward slashes on every platform, so reports read the same everywhere.
    const std::string file = entry.path().lexically_relative(source_root).generic_string();
    auto in_file = awaits_out_of_form(text.str(), file);
    found.insert(found.end(), in_file.begin(), in_file.end());
  }
  return found;
}

std::string AwaitOutOfForm::describe() const {
  const std::string at = "src/" + file + ":" + std::to_string(line) + ": ";
  if (where == "void cast") return at + "co_await whose result is cast to void (bind it to a named local)";
  if (where == "argument object") {
    return at + "co_await of a call that builds an object in its arguments (build it in its own statement first)";
  }
  // The article fits the sentence to the rule: "inside an initialiser", "inside a structured
  // binding", but "inside if" and "inside ?:".
  const std::string_view article = where == "initialiser" ? "an " : where == "structured binding" ? "a " : "";
  return at + "co_await inside " + std::string{article} + where + " (await into a named local first)";
}

}  // namespace mirn::source_rules
