#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/firewall/rule_collection.h"

namespace mirn::platform {

// The record file: a JSON array of rule objects, readable by everyone,
// replaced atomically. The file itself is never followed through a link.

[[nodiscard]] std::expected<std::vector<FirewallRule>, FirewallStatusCode> parse_firewall_records(
    std::string_view text);
std::string format_firewall_records(const std::vector<FirewallRule>& rules);

// A missing file holds no rule.
[[nodiscard]] std::expected<std::vector<FirewallRule>, FirewallStatusCode> read_firewall_record_file(
    const std::filesystem::path& file);

// Writes a temporary file beside `file`, syncs it, renames it over `file`
// and syncs the folder.
[[nodiscard]] std::expected<void, FirewallStatusCode> write_firewall_record_file(
    const std::filesystem::path& file, const std::vector<FirewallRule>& rules);

}  // namespace mirn::platform
