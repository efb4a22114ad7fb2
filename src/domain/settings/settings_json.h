#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "domain/settings/app_settings.h"

namespace mirn::settings {

// Reads a parsed JSON value: exact keys visited in ascending byte order,
// unknown keys skipped, missing keys take the record defaults, the array
// form accepted. A failure is the reader's English message for the first
// problem met.
[[nodiscard]] std::expected<AppSettings, std::string> read_app_settings(const nlohmann::json& value);

// One line without white space, every key in record order. Does not fail
// (an invalid UTF-8 sequence in a text is written as U+FFFD).
std::string serialize_app_settings(const AppSettings& settings);

// Two spaces per level, ": " between key and value, no final line feed.
// Fails with the writer's description when a text is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> pretty_app_settings(const AppSettings& settings);

}  // namespace mirn::settings
