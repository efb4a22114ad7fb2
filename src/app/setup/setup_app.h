#pragma once

// The start-up step that needs no display: the log, the settings and the
// application state. The shell runs it once its window exists, registers
// the state and then creates the tray.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/state/app_state.h"

namespace mirn::app {

enum class SetupError {
  configuration_folder_unresolved,
};

std::string_view setup_error_text(SetupError error) noexcept;

// $XDG_STATE_HOME (or ~/.local/state), then the program's folder and "logs".
std::optional<std::filesystem::path> resolve_log_folder();
// $XDG_CONFIG_HOME (or ~/.config), then the program's folder.
std::optional<std::filesystem::path> resolve_configuration_folder();

inline constexpr std::string_view kSettingsFileName = "settings.json";

// Starts the log (skipped when its folder cannot be resolved), removes the
// temporary files that killed saves left in the configuration folder, loads
// the settings (defaults when the file is missing or unusable; nothing is
// written) and creates the state. Fails only without a configuration folder.
[[nodiscard]] std::expected<std::shared_ptr<AppState>, SetupError> setup_app(AppContext context);

}  // namespace mirn::app
