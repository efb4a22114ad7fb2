#pragma once

#include <expected>
#include <string_view>

#include "domain/shares/share_folder_error.h"

namespace mirn::shares {

inline constexpr std::string_view kWriteProbePrefix = ".mirn-write-test-";

// Writes a small file with a random name into the canonical inbox and
// removes it again. The system error is never shown.
[[nodiscard]] std::expected<void, ShareFolderError> probe_inbox_writable(std::string_view inbox);

}  // namespace mirn::shares
