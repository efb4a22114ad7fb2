#include "platform/firewall_nftables.h"

#include "platform/firewall_process.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace mirn::platform {
namespace {

constexpr std::string_view kPrivateRanges = "{ 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 }";
constexpr std::size_t kCommentLimit = 127;  // nft keeps at most 128 bytes

// PATH is not trusted when running as root.
constexpr std::array<const char*, 3> kNftLocations = {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"};

std::optional<unsigned> single_port(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port == 0 || port > 65535) return std::nullopt;
  return port;
}

// The comment is quoted in the script: quotes, backslashes and control
// characters are dropped rather than escaped.
std::string comment_of(std::string_view name) {
  std::string comment;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) continue;
    if (comment.size() == kCommentLimit) break;
    comment += c;
  }
  return comment;
}

bool has_kernel_effect(const FirewallRule& rule) {
  return rule.enabled && rule.direction == kFirewallDirectionIn && rule.action == kFirewallActionAllow &&
         rule.protocol == kFirewallProtocolTcp && single_port(rule.local_ports).has_value();
}

std::optional<std::string> nft_location() {
  for (const char* path : kNftLocations) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

}  // namespace

std::string nftables_script(const std::vector<FirewallRule>& rules) {
  // Adding before deleting makes the delete succeed when the table is new.
  std::string script = "table inet mirn\ndelete table inet mirn\n";
  std::string body;
  for (const auto& rule : rules) {
    if (!has_kernel_effect(rule)) continue;
    body += "\t\tip saddr ";
    body += kPrivateRanges;
    body += " tcp dport " + std::to_string(*single_port(rule.local_ports)) + " accept comment \"" +
            comment_of(rule.name) + "\"\n";
  }
  if (body.empty()) return script;
  script += "table inet mirn {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n";
  script += body;
  script += "\t}\n}\n";
  return script;
}

std::expected<void, FirewallStatusCode> apply_nftables(const std::vector<FirewallRule>& rules) {
  auto nft = nft_location();
  if (!nft) return {};
  auto end = run_process({*nft, "-f", "-"}, ProcessOptions{nftables_script(rules), true});
  if (!end) return std::unexpected(firewall_status_from_errno(end.error().error_number));
  if (end->exit_code != 0) return std::unexpected(kFirewallKernelFailed);
  return {};
}

}  // namespace mirn::platform
