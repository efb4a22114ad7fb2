#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace mirn::settings {

inline constexpr std::size_t kMaxJsonNesting = 128;

// Parses the text of "settings.json" as one JSON value followed only by JSON
// white space. Stricter than the library's own parser: a byte-order mark is
// a syntax error and values nest at most 128 levels. The failure is a
// description of the syntax error with its line and column, or of a number
// too large for a double.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_settings_text(std::string_view text);

}  // namespace mirn::settings
