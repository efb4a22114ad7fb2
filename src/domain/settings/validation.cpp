#include "domain/settings/validation.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/rfc3339.h"
#include "common/text.h"
#include "domain/settings/effective_settings.h"
#include "domain/settings/settings_texts.h"

namespace mirn::settings {
namespace {

constexpr std::uint16_t kLowestPort = 1024;
constexpr std::size_t kMaxProfiles = 32;
constexpr std::size_t kMaxProfileNameCharacters = 64;
constexpr std::size_t kMaxAdapterIdBytes = 1024;
constexpr std::size_t kMaxNetworkIdBytes = 1024;
constexpr std::size_t kMaxNetworkNameBytes = 512;
constexpr std::size_t kMaxNetworkCategoryBytes = 128;

std::unexpected<SettingsCheckError> fail(SettingsCheckError error) { return std::unexpected(error); }

[[nodiscard]] CheckResult as_text(SettingsCheck check) {
  if (check) return {};
  return std::unexpected(std::string(settings_check_text(check.error())));
}

bool is_blank(std::string_view text) noexcept { return text::trim_white_space(text).empty(); }

bool is_valid_profile_name(std::string_view name) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return false;
  const auto code_points = text::decode_utf8(trimmed);
  if (!code_points || code_points->size() > kMaxProfileNameCharacters) return false;
  return std::none_of(code_points->begin(), code_points->end(), is_refused_name_character);
}

bool is_hex_run(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

bool is_hyphenated_uuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (const std::size_t hyphen : {8u, 13u, 18u, 23u}) {
    if (text[hyphen] != '-') return false;
  }
  return is_hex_run(text.substr(0, 8)) && is_hex_run(text.substr(9, 4)) && is_hex_run(text.substr(14, 4)) &&
         is_hex_run(text.substr(19, 4)) && is_hex_run(text.substr(24, 12));
}

[[nodiscard]] SettingsCheck check_profile(const ShareProfile& profile, std::unordered_set<std::string_view>& ids,
                                          std::unordered_set<std::string>& lower_names) {
  if (!is_uuid_text(profile.id) || !ids.insert(profile.id).second) return fail(SettingsCheckError::profile_id_invalid);
  if (!is_valid_profile_name(profile.name)) return fail(SettingsCheckError::profile_name_invalid);
  if (!lower_names.insert(text::to_lower_full(text::trim_white_space(profile.name))).second) {
    return fail(SettingsCheckError::profile_name_repeated);
  }
  const ProfileOverrides& overrides = profile.overrides;
  if (overrides.port && *overrides.port < kLowestPort) return fail(SettingsCheckError::port_out_of_range);
  if (overrides.limits) {
    const LimitSettings& limits = *overrides.limits;
    if (auto result = check_limits(limits.max_upload_bytes, limits.max_inbox_bytes, limits.max_inbox_files); !result) {
      return result;
    }
  }
  if (overrides.network && overrides.network->preferred_adapter_id) {
    const std::string& adapter = *overrides.network->preferred_adapter_id;
    if (adapter.size() > kMaxAdapterIdBytes || is_blank(adapter))
      return fail(SettingsCheckError::profile_adapter_id_invalid);
  }
  return {};
}

[[nodiscard]] SettingsCheck check_trusted_network(const TrustedNetwork& network,
                                                  std::unordered_set<std::string_view>& ids) {
  if (is_blank(network.id) || network.id.size() > kMaxNetworkIdBytes)
    return fail(SettingsCheckError::network_id_invalid);
  if (!ids.insert(network.id).second) return fail(SettingsCheckError::network_id_repeated);
  if (is_blank(network.name) || network.name.size() > kMaxNetworkNameBytes) {
    return fail(SettingsCheckError::network_name_invalid);
  }
  if (is_blank(network.category) || network.category.size() > kMaxNetworkCategoryBytes) {
    return fail(SettingsCheckError::network_category_invalid);
  }
  if (network.last_used_at && !is_valid_rfc3339(*network.last_used_at)) {
    return fail(SettingsCheckError::network_last_used_invalid);
  }
  return {};
}

}  // namespace

bool is_refused_name_character(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_uuid_text(std::string_view text) noexcept {
  constexpr std::string_view urn_prefix = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return is_hex_run(text);
    case 36:
      return is_hyphenated_uuid(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45:
      return text.starts_with(urn_prefix) && is_hyphenated_uuid(text.substr(urn_prefix.size()));
    default:
      return false;
  }
}

[[nodiscard]] SettingsCheck check_limits(std::optional<std::uint64_t> max_upload_bytes, std::uint64_t max_inbox_bytes,
                                         std::uint32_t max_inbox_files) {
  if (max_upload_bytes && *max_upload_bytes == 0) return fail(SettingsCheckError::upload_limit_zero);
  if (max_inbox_bytes == 0) return fail(SettingsCheckError::inbox_bytes_zero);
  if (max_inbox_files == 0) return fail(SettingsCheckError::inbox_files_zero);
  if (max_upload_bytes && *max_upload_bytes > max_inbox_bytes)
    return fail(SettingsCheckError::upload_limit_above_inbox);
  return {};
}

std::expected<std::reference_wrapper<const ShareProfile>, std::string> find_active_profile(
    const AppSettings& settings) {
  const auto found = std::find_if(settings.profiles.begin(), settings.profiles.end(),
                                  [&](const ShareProfile& p) { return p.id == settings.active_profile_id; });
  if (found == settings.profiles.end()) return std::unexpected(std::string(texts::kActiveProfileMissing));
  return std::cref(*found);
}

[[nodiscard]] SettingsCheck check_settings(const AppSettings& settings) {
  if (settings.port < kLowestPort) return fail(SettingsCheckError::port_out_of_range);
  if (auto result = check_limits(settings.max_upload_bytes, settings.max_inbox_bytes, settings.max_inbox_files);
      !result) {
    return result;
  }
  if (settings.profiles.empty() || settings.profiles.size() > kMaxProfiles)
    return fail(SettingsCheckError::profile_count);

  std::unordered_set<std::string_view> profile_ids;
  std::unordered_set<std::string> lower_names;
  for (const ShareProfile& profile : settings.profiles) {
    if (auto result = check_profile(profile, profile_ids, lower_names); !result) return result;
  }
  if (!find_active_profile(settings)) return fail(SettingsCheckError::active_profile_missing);

  if (settings.trusted_networks.size() > kMaxTrustedNetworks)
    return fail(SettingsCheckError::too_many_trusted_networks);
  std::unordered_set<std::string_view> network_ids;
  for (const TrustedNetwork& network : settings.trusted_networks) {
    if (auto result = check_trusted_network(network, network_ids); !result) return result;
  }
  return {};
}

[[nodiscard]] SettingsCheck check_for_start(const AppSettings& settings) {
  if (auto result = check_settings(settings); !result) return result;
  // The settings check has found the active profile: resolving cannot fail.
  const auto effective = resolve_active_profile(settings);
  if (!effective) return fail(SettingsCheckError::active_profile_missing);
  const ShareSettings& download = effective->download_share;
  const ShareSettings& upload = effective->upload_share;
  if (!download.enabled && !upload.enabled) return fail(SettingsCheckError::no_share_enabled);
  if (download.enabled && is_blank(download.path)) return fail(SettingsCheckError::download_folder_missing);
  if (upload.enabled && is_blank(upload.path)) return fail(SettingsCheckError::upload_folder_missing);
  return {};
}

CheckResult validate_settings(const AppSettings& settings) { return as_text(check_settings(settings)); }

CheckResult validate_for_start(const AppSettings& settings) { return as_text(check_for_start(settings)); }

std::string_view settings_check_text(SettingsCheckError error) noexcept {
  switch (error) {
    case SettingsCheckError::port_out_of_range:
      return texts::kPortOutOfRange;
    case SettingsCheckError::upload_limit_zero:
      return texts::kUploadLimitZero;
    case SettingsCheckError::inbox_bytes_zero:
      return texts::kInboxBytesZero;
    case SettingsCheckError::inbox_files_zero:
      return texts::kInboxFilesZero;
    case SettingsCheckError::upload_limit_above_inbox:
      return texts::kUploadLimitAboveInbox;
    case SettingsCheckError::profile_count:
      return texts::kProfileCount;
    case SettingsCheckError::profile_id_invalid:
      return texts::kProfileIdInvalid;
    case SettingsCheckError::profile_name_invalid:
      return texts::kProfileNameInvalid;
    case SettingsCheckError::profile_name_repeated:
      return texts::kProfileNameRepeated;
    case SettingsCheckError::profile_adapter_id_invalid:
      return texts::kProfileAdapterIdInvalid;
    case SettingsCheckError::active_profile_missing:
      return texts::kActiveProfileMissing;
    case SettingsCheckError::too_many_trusted_networks:
      return texts::kTooManyTrustedNetworks;
    case SettingsCheckError::network_id_invalid:
      return texts::kNetworkIdInvalid;
    case SettingsCheckError::network_id_repeated:
      return texts::kNetworkIdRepeated;
    case SettingsCheckError::network_name_invalid:
      return texts::kNetworkNameInvalid;
    case SettingsCheckError::network_category_invalid:
      return texts::kNetworkCategoryInvalid;
    case SettingsCheckError::network_last_used_invalid:
      return texts::kNetworkLastUsedInvalid;
    case SettingsCheckError::no_share_enabled:
      return texts::kNoShareEnabled;
    case SettingsCheckError::download_folder_missing:
      return texts::kDownloadFolderMissing;
    case SettingsCheckError::upload_folder_missing:
      return texts::kUploadFolderMissing;
  }
  return texts::kProfileCount;
}

}  // namespace mirn::settings
