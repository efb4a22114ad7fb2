#pragma once

// Everything the window shell is built from, fixed when the program is
// built: identity, the one window, the page's policy and files, the window
// icon and what the page may ask of the shell. Nothing here is read at run
// time and nothing changes while the program runs.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "assets/page_asset.h"

namespace mirn::app {

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct WindowConfig {
  std::string_view label;  // "main": the name other code finds the window by
  std::string_view page;   // entry of the asset table the window opens
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centred;
};

// 32 × 32, 8 bits per channel, rows top to bottom.
struct WindowIcon {
  int width;
  int height;
  std::span<const unsigned char> rgba;
};

struct AppConfiguration {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  PackageInfo package;
  WindowConfig main_window;
  // The page's policy with script-src already extended by the table's
  // script hashes; every document of the table is served with it.
  std::string content_security_policy;
  assets::PageTable assets;
  WindowIcon window_icon;
  // The shell operations the page of window "main" may call; every other
  // one is refused.
  std::span<const std::string_view> allowed_shell_operations;
};

enum class AppConfigurationError {
  page_missing,  // the window's page is not in the embedded table
  icon_size,     // the embedded icon is not 32 × 32 RGBA
};

std::string_view app_configuration_error_text(AppConfigurationError error) noexcept;

// Assembles the application configuration from the built-in values and the embedded desktop
// page. Fails only when the build embedded something inconsistent.
[[nodiscard]] std::expected<AppConfiguration, AppConfigurationError> build_app_configuration();

// The same assembly over another page table: the shell's tests serve their
// own pages through it.
[[nodiscard]] std::expected<AppConfiguration, AppConfigurationError> build_app_configuration_for(
    assets::PageTable assets);

}  // namespace mirn::app
