#include "app/setup/setup_app.h"

#include <cstdlib>

#include "app/command_errors/command_texts.h"
#include "app/logging/init_logging.h"
#include "common/app_identity.h"
#include "domain/settings/settings_file.h"

namespace mirn::app {
namespace {

// A base folder from its XDG variable, or from HOME and the usual
// subfolder. Relative values are ignored, as the XDG rules ask.
std::optional<std::filesystem::path> xdg_base(const char* variable, std::string_view home_subfolder) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / home_subfolder;
  }
  return std::nullopt;
}

}  // namespace

std::string_view setup_error_text(SetupError error) noexcept {
  switch (error) {
    case SetupError::configuration_folder_unresolved:
      return texts::kConfigurationFolderUnresolved;
  }
  return texts::kUnknownStartFailure;
}

std::optional<std::filesystem::path> resolve_log_folder() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier) / "logs";
}

std::optional<std::filesystem::path> resolve_configuration_folder() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier);
}

[[nodiscard]] std::expected<std::shared_ptr<AppState>, SetupError> setup_app(AppContext context) {
  if (auto logs = resolve_log_folder()) (void)init_logging(*logs, context.clock);
  auto configuration = resolve_configuration_folder();
  if (!configuration) return std::unexpected(SetupError::configuration_folder_unresolved);
  auto settings_path = *configuration / std::string(kSettingsFileName);
  // Only one instance gets here, so no store of ours is under way.
  (void)settings::remove_temporary_leftovers(settings_path);
  auto loaded = settings::load_settings(settings_path);
  return new_app_state(std::move(context), std::move(settings_path), std::move(loaded));
}

}  // namespace mirn::app
