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
// warning; older schemas (0 to 3) are migrated in memory. A file above 1 MiB
// is unusable and is not read.
LoadedSettings load_settings(const std::filesystem::path& path);

// Validates a copy with version 4 and replaces the file atomically (a fresh
// temporary file "settings.json.save-" and six letters or digits beside it,
// flushed, renamed over it, folder flushed).
// A settings file that links to a regular file is replaced at its target,
// the link kept. Once the rename succeeded the copy is returned: a folder
// that cannot be flushed afterwards is a logged warning. Returns the stored
// copy.
[[nodiscard]] std::expected<AppSettings, std::string> store_settings(const std::filesystem::path& path,
                                                                     const AppSettings& settings);

// Removes what killed stores and copies left: in the settings file's folder
// regular files named ".tmp" or "settings.json.save-" and six letters or
// digits; beside the target of a linked settings file only the latter.
// Nothing else. Run at start-up, before any store. Gives how many were
// removed.
std::uint64_t remove_temporary_leftovers(const std::filesystem::path& path);

// Copies the current file to the first free "settings.recovery-{n}.json"
// (n = 1..100) beside it: written under a temporary name, then renamed to
// that name. None when there is no file to copy.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> backup_settings_file(
    const std::filesystem::path& path);

}  // namespace mirn::settings
