#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/settings/app_settings.h"

// Checks that stop at the first failed rule and return it as one German
// sentence.
namespace mirn::settings {

// Why a configuration was refused; the German sentence is
// `settings_check_text`.
enum class SettingsCheckError {
  port_out_of_range,
  upload_limit_zero,
  inbox_bytes_zero,
  inbox_files_zero,
  upload_limit_above_inbox,
  profile_count,
  profile_id_invalid,
  profile_name_invalid,
  profile_name_repeated,
  profile_adapter_id_invalid,
  active_profile_missing,
  too_many_trusted_networks,
  network_id_invalid,
  network_id_repeated,
  network_name_invalid,
  network_category_invalid,
  network_last_used_invalid,
  no_share_enabled,
  download_folder_missing,
  upload_folder_missing,
};

std::string_view settings_check_text(SettingsCheckError error) noexcept;

using SettingsCheck = std::expected<void, SettingsCheckError>;

// The same checks with the sentence as the error.
using CheckResult = std::expected<void, std::string>;

// The semantic check of a whole configuration (not the version, the root
// adapter, idle times or the share folders).
[[nodiscard]] SettingsCheck check_settings(const AppSettings& settings);
[[nodiscard]] CheckResult validate_settings(const AppSettings& settings);

[[nodiscard]] SettingsCheck check_limits(std::optional<std::uint64_t> max_upload_bytes, std::uint64_t max_inbox_bytes,
                                         std::uint32_t max_inbox_files);

// The first profile whose id equals `activeProfileId` byte for byte.
[[nodiscard]] std::expected<std::reference_wrapper<const ShareProfile>, std::string> find_active_profile(
    const AppSettings& settings);

// What the start command checks before it selects an adapter.
[[nodiscard]] SettingsCheck check_for_start(const AppSettings& settings);
[[nodiscard]] CheckResult validate_for_start(const AppSettings& settings);

// Profile ids: 32 hex digits, the hyphenated form, in braces, or after
// "urn:uuid:"; either letter case; the version is not checked.
bool is_uuid_text(std::string_view text) noexcept;

// Characters that no user-chosen name may hold: C0 and C1 controls and the
// bidirectional marks, embeddings, overrides and isolates. Other format
// characters (zero-width ones, for example) are allowed.
bool is_refused_name_character(char32_t c) noexcept;

}  // namespace mirn::settings
