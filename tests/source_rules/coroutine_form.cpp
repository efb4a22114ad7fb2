#include "source_rules/coroutine_form.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace mirn::source_rules {
namespace {

constexpr std::string_view kAwait = "co_await";

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text with comments, string and character literals turned into blanks
// (line ends kept), so that only code is scanned and lines still count.
std::string code_only(std::string_view text) {
  std::string code(text);
  std::size_t i = 0;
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
      const std::size_t open = code.find('(', i);
      const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = code.find(close, open);
      const std::size_t stop = end == std::string::npos ? code.size() : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (code[i] == '"' ||
               (code[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(code[i - 1]))))) {
      // A quote after a hex digit is a digit separator (1'000), not a literal.
      const char quote = code[i];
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

std::string_view word_before(std::string_view code, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1])) != 0) --end;
  std::size_t start = end;
  while (start > 0 && is_word_char(code[start - 1])) --start;
  return code.substr(start, end - start);
}

bool is_await_at(std::string_view code, std::size_t at) {
  if (code.compare(at, kAwait.size(), kAwait) != 0) return false;
  const bool starts = at == 0 || !is_word_char(code[at - 1]);
  const std::size_t after = at + kAwait.size();
  return starts && (after >= code.size() || !is_word_char(code[after]));
}

std::size_t line_of(std::string_view code, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t k = 0; k < at; ++k) line += code[k] == '\n' ? 1 : 0;
  return line;
}

}  // namespace

std::vector<AwaitOutOfForm> awaits_out_of_form(std::string_view text, std::string_view file) {
  const std::string code = code_only(text);
  std::vector<AwaitOutOfForm> found;
  // What opened each parenthesis still open: "if", "while", "switch" or "".
  std::vector<std::string_view> open_parens;
  bool statement_has_question = false;
  std::vector<std::size_t> statement_awaits;
  auto end_statement = [&] {
    if (statement_has_question) {
      for (std::size_t at : statement_awaits) found.push_back({std::string{file}, line_of(code, at), "?:"});
    }
    statement_has_question = false;
    statement_awaits.clear();
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(') {
      const std::string_view word = word_before(code, i);
      const bool condition = word == "if" || word == "while" || word == "switch";
      open_parens.push_back(condition ? word : std::string_view{});
    } else if (c == ')') {
      if (!open_parens.empty()) open_parens.pop_back();
    } else if (c == ';' || c == '{' || c == '}') {
      end_statement();
    } else if (c == '?') {
      statement_has_question = true;
    } else if (is_await_at(code, i)) {
      statement_awaits.push_back(i);
      for (const auto& opener : open_parens) {
        if (opener.empty()) continue;
        found.push_back({std::string{file}, line_of(code, i), std::string{opener}});
        break;
      }
      i += kAwait.size() - 1;
    }
  }
  end_statement();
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
    const std::string file = entry.path().lexically_relative(source_root).generic_string();
    auto in_file = awaits_out_of_form(text.str(), file);
    found.insert(found.end(), in_file.begin(), in_file.end());
  }
  return found;
}

std::string AwaitOutOfForm::describe() const {
  return "src/" + file + ":" + std::to_string(line) + ": co_await inside " + where +
         " (await into a named local first)";
}

}  // namespace mirn::source_rules
