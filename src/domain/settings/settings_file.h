#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "domain/settings/app_settings.h"

// "settings.json" on disk. Plain blocking file work: callers run it in the
// blocking pool (or at start-up, before any command).
namespace mirn::settings {

// The German text that loading gives when "settings.json" exists but cannot
// be read or used.
using ConfigurationWarning = std::string;

struct LoadedSettings {
  AppSettings settings;
  // When set, `settings` are the defaults and the file was left as it is.
  std::optional<ConfigurationWarning> warning;
};

// Never fails and never writes. A missing file gives the defaults without a
// warning; older schemas (0 to 3) are migrated in memory.
LoadedSettings load_settings(const std::filesystem::path& path);

// Validates a copy with version 4 and replaces the file atomically (a fresh
// temporary file beside it, flushed, renamed over it, folder flushed).
// Returns the stored copy.
[[nodiscard]] std::expected<AppSettings, std::string> store_settings(const std::filesystem::path& path,
                                                                     const AppSettings& settings);

// Copies the current file to the first free "settings.recovery-{n}.json"
// (n = 1..100) beside it. None when there is no file to copy.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> backup_settings_file(
    const std::filesystem::path& path);

}  // namespace mirn::settings
