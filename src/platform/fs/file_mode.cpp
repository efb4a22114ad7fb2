#include "platform/fs/file_mode.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace mirn::platform {
namespace {

constexpr std::string_view kUmaskLabel = "Umask:";

std::unexpected<std::error_code> unknown() { return std::unexpected(std::make_error_code(std::errc::not_supported)); }

// The "Umask:\t0022" line of /proc/self/status.
[[nodiscard]] std::expected<std::uint32_t, std::error_code> umask_from_status(std::string_view status_text) {
  while (!status_text.empty()) {
    const auto end = status_text.find('\n');
    std::string_view line = status_text.substr(0, end);
    status_text = end == std::string_view::npos ? std::string_view{} : status_text.substr(end + 1);
    if (!line.starts_with(kUmaskLabel)) continue;
    line.remove_prefix(kUmaskLabel.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint32_t mask = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), mask, 8);
    if (error != std::errc{} || rest != line.data() + line.size() || mask > 0777) return unknown();
    return mask;
  }
  return unknown();
}

}  // namespace

std::expected<std::uint32_t, std::error_code> new_file_mode() {
  std::ifstream file("/proc/self/status");
  if (!file) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::stringstream text;
  text << file.rdbuf();
  auto mask = umask_from_status(text.str());
  if (!mask) return std::unexpected(mask.error());
  return 0666u & ~*mask;
}

}  // namespace mirn::platform
