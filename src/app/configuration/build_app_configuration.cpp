#include <array>

#include "app/configuration/app_configuration.h"
#include "app/configuration/content_security_policy.h"
#include "app/configuration/window_icon.h"
#include "assets/page_asset_table.h"
#include "common/app_identity.h"

namespace mirn::app {
namespace {

constexpr int kIconSide = 32;

// The window may read its own state and toggle maximising, ask the dialogs
// and notifications the page uses, and nothing that moves, resizes, closes
// or creates windows.
constexpr std::array<std::string_view, 9> kAllowedShellOperations{
    "dialog.open",       "dialog.save",      "dialog.message",     "notification.permission", "notification.request",
    "notification.show", "window.innerSize", "window.isMaximized", "window.toggleMaximize",
};

}  // namespace

std::string_view app_configuration_error_text(AppConfigurationError error) noexcept {
  switch (error) {
    case AppConfigurationError::page_missing:
      return "the window's page is not embedded";
    case AppConfigurationError::icon_size:
      return "the embedded window icon is not 32x32 RGBA";
  }
  return "unknown application configuration error";
}

[[nodiscard]] std::expected<AppConfiguration, AppConfigurationError> build_app_configuration_for(
    assets::PageTable assets) {
  AppConfiguration configuration{
      .product_name = kProductName,
      .version = kAppVersion,
      .identifier = kAppIdentifier,
      .package =
          {
              .name = kProductName,
              .version = kAppVersion,
              .authors = "Zantheron31",
              .description = kProductDescription,
              .package_name = "mirn",
          },
      .main_window =
          {
              .label = "main",
              .page = "index.html",
              .title = kProductTitle,
              .width = 1180,
              .height = 820,
              .min_width = 780,
              .min_height = 620,
              .centred = true,
          },
      .content_security_policy = content_security_policy(assets.script_hashes),
      .assets = assets,
      .window_icon = {.width = kIconSide, .height = kIconSide, .rgba = window_icon_rgba()},
      .allowed_shell_operations = kAllowedShellOperations,
  };
  if (!assets::find_in_asset_table(assets.entries, configuration.main_window.page)) {
    return std::unexpected(AppConfigurationError::page_missing);
  }
  if (configuration.window_icon.rgba.size() != static_cast<std::size_t>(kIconSide * kIconSide * 4)) {
    return std::unexpected(AppConfigurationError::icon_size);
  }
  return configuration;
}

}  // namespace mirn::app
