#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "domain/settings/app_settings.h"

namespace mirn::settings {

// The active profile merged with the root values: what one service start
// works with. It carries no profile id or name.
struct EffectiveSettings {
  ShareSettings download_share;
  ShareSettings upload_share;
  std::optional<std::string> preferred_adapter_id;
  std::uint16_t port = kDefaultPort;
  std::optional<std::uint64_t> max_upload_bytes;
  std::uint64_t max_inbox_bytes = kDefaultMaxInboxBytes;
  std::uint32_t max_inbox_files = kDefaultMaxInboxFiles;
  std::optional<std::uint32_t> idle_timeout_minutes;

  bool operator==(const EffectiveSettings&) const = default;
};

// Merges without validating: the network record of the overrides replaces
// the root adapter even when its id is none; the limits override replaces
// all four root limits as one block.
[[nodiscard]] std::expected<EffectiveSettings, std::string> resolve_active_profile(const AppSettings& settings);

}  // namespace mirn::settings
