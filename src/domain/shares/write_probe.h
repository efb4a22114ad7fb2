#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "domain/shares/share_result.h"

namespace mirn::shares {

inline constexpr std::string_view write_probe_prefix = ".mirn-write-test-";

// Writes a small file with a random name into the canonical inbox and
// removes it again. The system error is never shown.
ShareResult<void> probe_inbox_writable(std::string_view inbox);

std::string upload_folder_not_writable(std::error_code dropped);
std::string write_probe_cleanup_failed(std::error_code dropped);

}  // namespace mirn::shares
