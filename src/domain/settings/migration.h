#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace mirn::settings {

// Brings a settings object of schema `from` (0 to 3) up to schema 4, step by
// step, in place. A failure is the German detail of the failed step.
[[nodiscard]] std::expected<void, std::string> migrate_settings_object(nlohmann::json& root, std::uint32_t from);

}  // namespace mirn::settings
