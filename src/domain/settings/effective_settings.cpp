/*
 * Flattens the stored configuration into one record without overrides. The active profile is
 * looked up first, and a failed lookup passes its error on unchanged. Shares come from the profile
 * alone, while adapter, port and limits fall back to the root.
 */
#include "domain/settings/effective_settings.h"

#include "domain/settings/validation.h"

namespace mirn::settings {

std::expected<EffectiveSettings, std::string> resolve_active_profile(const AppSettings& settings) {
  const auto found = find_active_profile(settings);
  if (!found) return std::unexpected(found.error());
  const ShareProfile& profile = found->get();
  const ProfileOverrides& overrides = profile.overrides;

  EffectiveSettings out;
  out.download_share = profile.download_share;
  out.upload_share = profile.upload_share;
  out.preferred_adapter_id =
      overrides.network ? overrides.network->preferred_adapter_id : settings.preferred_adapter_id;
  out.port = overrides.port.value_or(settings.port);
  // Inside the block none is itself a value, "no limit" or "no idle stop", so a field-by-field
  // fallback would lose it.
  if (overrides.limits) {
    out.max_upload_bytes = overrides.limits->max_upload_bytes;
    out.max_inbox_bytes = overrides.limits->max_inbox_bytes;
    out.max_inbox_files = overrides.limits->max_inbox_files;
    out.idle_timeout_minutes = overrides.limits->idle_timeout_minutes;
  } else {
    out.max_upload_bytes = settings.max_upload_bytes;
    out.max_inbox_bytes = settings.max_inbox_bytes;
    out.max_inbox_files = settings.max_inbox_files;
    out.idle_timeout_minutes = settings.idle_timeout_minutes;
  }
  return out;
}

}  // namespace mirn::settings
