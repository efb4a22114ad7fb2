#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/command_errors/command_error.h"

namespace mirn::app {

// A command's answer: its result as compact JSON text, or its error.
using CommandResult = std::expected<std::string, CommandError>;

// No blanks or line breaks; a text that is not valid UTF-8 is written with
// U+FFFD rather than failing the answer.
std::string compact_json(const nlohmann::ordered_json& value);

inline constexpr std::string_view kNullResult = "null";

}  // namespace mirn::app
