#pragma once

// Reading the page's argument object. A failure is the shell's own text
// (no code): the command body does not run.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "domain/settings/app_settings.h"

namespace mirn::app {

// A JSON text that must hold one object; an empty text counts as {}.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_arguments(std::string_view args_json);

// Missing or of another type: refused.
[[nodiscard]] std::expected<bool, std::string> read_bool_argument(const nlohmann::json& args, std::string_view key);
[[nodiscard]] std::expected<std::string, std::string> read_text_argument(const nlohmann::json& args,
                                                                         std::string_view key);
// Missing counts as null; anything but a string or null is refused.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_optional_text_argument(
    const nlohmann::json& args, std::string_view key);
// An object in the settings file's JSON form.
[[nodiscard]] std::expected<settings::AppSettings, std::string> read_settings_argument(const nlohmann::json& args,
                                                                                       std::string_view key);

}  // namespace mirn::app
