#include "domain/settings/parse_settings_text.h"

#include <optional>

#include <nlohmann/json.hpp>

namespace mirn::settings {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string position_text(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Index of the bracket that opens level 129, scanning outside strings. Up to
// the first syntax error the scan agrees with the parser.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The library's message without its "[json.exception.parse_error.101] " tag.
std::string without_tag(std::string_view message) {
  const std::size_t end = message.find("] ");
  if (message.starts_with("[json.exception.") && end != std::string_view::npos) message.remove_prefix(end + 2);
  return std::string(message);
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_settings_text(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected("syntax error at line 1, column 1: unexpected byte-order mark");
  }
  const std::optional<std::size_t> deep = too_deep_at(text);
  // Only the part before the too deep bracket is parsed, so a syntax error
  // in front of it is still reported first and no deep tree is built.
  const std::string_view parsed = deep ? text.substr(0, *deep) : text;
  try {
    nlohmann::json value = nlohmann::json::parse(parsed.begin(), parsed.end());
    if (!deep) return value;
  } catch (const nlohmann::json::parse_error& error) {
    // `byte` is the 1-based index of the last byte read; at the cut it
    // points past the end of the parsed part.
    if (!deep || error.byte <= *deep) return std::unexpected(without_tag(error.what()));
  } catch (const nlohmann::json::exception& error) {
    // A number beyond the range of a double ("1e400") is an out_of_range
    // failure of the parser; the file is just as unusable as after a
    // syntax error.
    return std::unexpected(without_tag(error.what()));
  }
  return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels at " +
                         position_text(text, *deep));
}

}  // namespace mirn::settings
