#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "domain/settings/app_settings.h"

// Checks that stop at the first failed rule and return it as one German
// sentence.
namespace mirn::settings {

using CheckResult = std::expected<void, std::string>;

// The semantic check of a whole configuration (not the version, the root
// adapter, idle times or the share folders).
CheckResult validate_settings(const AppSettings& settings);

CheckResult validate_limits(std::optional<std::uint64_t> max_upload_bytes, std::uint64_t max_inbox_bytes,
                            std::uint32_t max_inbox_files);

// The first profile whose id equals `activeProfileId` byte for byte.
std::expected<std::reference_wrapper<const ShareProfile>, std::string> find_active_profile(
    const AppSettings& settings);

// What the start command checks before it selects an adapter.
CheckResult validate_for_start(const AppSettings& settings);

// Profile ids: 32 hex digits, the hyphenated form, in braces, or after
// "urn:uuid:"; either letter case; the version is not checked.
bool is_uuid_text(std::string_view text) noexcept;

// Characters that no user-chosen name may hold: C0 and C1 controls and the
// bidirectional marks, embeddings, overrides and isolates. Other format
// characters (zero-width ones, for example) are allowed.
bool is_refused_name_character(char32_t c) noexcept;

}  // namespace mirn::settings
