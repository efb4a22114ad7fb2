#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace mirn::platform {

// The permission bits a new file of this process gets when it asks for
// 0666: those bits less the process's umask, read without changing it
// (unlike umask(2), which other threads would see for a moment).
[[nodiscard]] std::expected<std::uint32_t, std::error_code> new_file_mode();

}  // namespace mirn::platform
