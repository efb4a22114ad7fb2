#include "domain/settings/validation.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/rfc3339.h"
#include "common/text.h"
#include "domain/settings/effective_settings.h"
#include "domain/settings/messages.h"

namespace mirn::settings {
namespace {

constexpr std::uint16_t lowest_port = 1024;
constexpr std::size_t max_profiles = 32;
constexpr std::size_t max_profile_name_characters = 64;
constexpr std::size_t max_adapter_id_bytes = 1024;
constexpr std::size_t max_network_id_bytes = 1024;
constexpr std::size_t max_network_name_bytes = 512;
constexpr std::size_t max_network_category_bytes = 128;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

bool is_blank(std::string_view text) noexcept { return text::trim_white_space(text).empty(); }

bool is_valid_profile_name(std::string_view name) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return false;
  const auto code_points = text::decode_utf8(trimmed);
  if (!code_points || code_points->size() > max_profile_name_characters) return false;
  return std::none_of(code_points->begin(), code_points->end(), is_refused_name_character);
}

bool is_hex_run(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_hyphenated_uuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (const std::size_t hyphen : {8u, 13u, 18u, 23u}) {
    if (text[hyphen] != '-') return false;
  }
  return is_hex_run(text.substr(0, 8)) && is_hex_run(text.substr(9, 4)) && is_hex_run(text.substr(14, 4)) &&
         is_hex_run(text.substr(19, 4)) && is_hex_run(text.substr(24, 12));
}

CheckResult check_profile(const ShareProfile& profile, std::unordered_set<std::string_view>& ids,
                          std::unordered_set<std::string>& lower_names) {
  if (!is_uuid_text(profile.id) || !ids.insert(profile.id).second) return fail(messages::profile_id_invalid);
  if (!is_valid_profile_name(profile.name)) return fail(messages::profile_name_invalid);
  if (!lower_names.insert(text::to_lower_full(text::trim_white_space(profile.name))).second) {
    return fail(messages::profile_name_repeated);
  }
  const ProfileOverrides& overrides = profile.overrides;
  if (overrides.port && *overrides.port < lowest_port) return fail(messages::port_out_of_range);
  if (overrides.limits) {
    const LimitSettings& limits = *overrides.limits;
    if (auto result = validate_limits(limits.max_upload_bytes, limits.max_inbox_bytes, limits.max_inbox_files);
        !result) {
      return result;
    }
  }
  if (overrides.network && overrides.network->preferred_adapter_id) {
    const std::string& adapter = *overrides.network->preferred_adapter_id;
    if (adapter.size() > max_adapter_id_bytes || is_blank(adapter)) return fail(messages::profile_adapter_id_invalid);
  }
  return {};
}

CheckResult check_trusted_network(const TrustedNetwork& network, std::unordered_set<std::string_view>& ids) {
  if (is_blank(network.id) || network.id.size() > max_network_id_bytes) return fail(messages::network_id_invalid);
  if (!ids.insert(network.id).second) return fail(messages::network_id_repeated);
  if (is_blank(network.name) || network.name.size() > max_network_name_bytes) {
    return fail(messages::network_name_invalid);
  }
  if (is_blank(network.category) || network.category.size() > max_network_category_bytes) {
    return fail(messages::network_category_invalid);
  }
  if (network.last_used_at && !is_valid_rfc3339(*network.last_used_at)) {
    return fail(messages::network_last_used_invalid);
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

CheckResult validate_limits(std::optional<std::uint64_t> max_upload_bytes, std::uint64_t max_inbox_bytes,
                            std::uint32_t max_inbox_files) {
  if (max_upload_bytes && *max_upload_bytes == 0) return fail(messages::upload_limit_zero);
  if (max_inbox_bytes == 0) return fail(messages::inbox_bytes_zero);
  if (max_inbox_files == 0) return fail(messages::inbox_files_zero);
  if (max_upload_bytes && *max_upload_bytes > max_inbox_bytes) return fail(messages::upload_limit_above_inbox);
  return {};
}

std::expected<std::reference_wrapper<const ShareProfile>, std::string> find_active_profile(
    const AppSettings& settings) {
  const auto found = std::find_if(settings.profiles.begin(), settings.profiles.end(),
                                  [&](const ShareProfile& p) { return p.id == settings.active_profile_id; });
  if (found == settings.profiles.end()) return fail(messages::active_profile_missing);
  return std::cref(*found);
}

CheckResult validate_settings(const AppSettings& settings) {
  if (settings.port < lowest_port) return fail(messages::port_out_of_range);
  if (auto result = validate_limits(settings.max_upload_bytes, settings.max_inbox_bytes, settings.max_inbox_files);
      !result) {
    return result;
  }
  if (settings.profiles.empty() || settings.profiles.size() > max_profiles) return fail(messages::profile_count);

  std::unordered_set<std::string_view> profile_ids;
  std::unordered_set<std::string> lower_names;
  for (const ShareProfile& profile : settings.profiles) {
    if (auto result = check_profile(profile, profile_ids, lower_names); !result) return result;
  }
  if (auto active = find_active_profile(settings); !active) return std::unexpected(std::move(active.error()));

  if (settings.trusted_networks.size() > max_trusted_networks) return fail(messages::too_many_trusted_networks);
  std::unordered_set<std::string_view> network_ids;
  for (const TrustedNetwork& network : settings.trusted_networks) {
    if (auto result = check_trusted_network(network, network_ids); !result) return result;
  }
  return {};
}

CheckResult validate_for_start(const AppSettings& settings) {
  if (auto result = validate_settings(settings); !result) return result;
  const auto effective = resolve_active_profile(settings);
  if (!effective) return std::unexpected(effective.error());
  const ShareSettings& download = effective->download_share;
  const ShareSettings& upload = effective->upload_share;
  if (!download.enabled && !upload.enabled) return fail(messages::no_share_enabled);
  if (download.enabled && is_blank(download.path)) return fail(messages::download_folder_missing);
  if (upload.enabled && is_blank(upload.path)) return fail(messages::upload_folder_missing);
  return {};
}

}  // namespace mirn::settings
