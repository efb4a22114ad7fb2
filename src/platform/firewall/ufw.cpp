#include "platform/firewall/ufw.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/firewall/process_status.h"
#include "platform/process/run_process.h"

namespace mirn::platform {
namespace {

// ufw is a script: it must neither find other programs through the
// caller's PATH nor answer in another language than the one we parse.
const std::vector<std::string>& ufw_environment() {
  static const std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "LANG=C"};
  return environment;
}

[[nodiscard]] std::expected<ProcessEnd, FirewallStatusCode> run_ufw(std::vector<std::string> arguments,
                                                                    std::chrono::milliseconds time_limit) {
  arguments.insert(arguments.begin(), kUfwPath);
  ProcessOptions options;
  options.capture_output = true;
  options.environment = ufw_environment();
  // A hung ufw is ended with whatever it started, and what it leaves goes
  // with it.
  options.own_process_group = true;
  options.end_what_it_leaves = true;
  auto end = run_process(arguments, time_limit, options);
  if (!end) return std::unexpected(firewall_status_of(end.error()));
  if (end->exit_code != 0) return std::unexpected(kFirewallManagerFailed);
  return std::move(*end);
}

// The comment goes to ufw as one argument; quotes would end it inside
// ufw's own rule file.
std::string plain_comment(std::string_view comment) {
  std::string out;
  for (char c : comment) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\'' || c == '"' || c == '\\') continue;
    out += c;
  }
  return out;
}

std::vector<std::string> rule_arguments(std::string_view source, std::string_view port, std::string_view comment) {
  return {"proto",   "tcp",
          "from",    std::string(source),
          "to",      "any",
          "port",    std::string(port),
          "comment", plain_comment(comment)};
}

std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

bool ufw_installed() { return access(kUfwPath, X_OK) == 0; }

std::expected<bool, FirewallStatusCode> ufw_active(std::chrono::milliseconds time_limit) {
  auto end = run_ufw({"status"}, time_limit);
  if (!end) return std::unexpected(end.error());
  std::istringstream lines(end->output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("Status: ")) return trimmed(line) == "Status: active";
  }
  return std::unexpected(kFirewallInvalidData);
}

bool ufw_enabled_in_config() {
  std::ifstream config(kUfwConfigFile);
  std::string line;
  bool enabled = false;
  while (std::getline(config, line)) {
    line = trimmed(line);
    if (line.starts_with("ENABLED=")) enabled = line == "ENABLED=yes" || line == "ENABLED=\"yes\"";
  }
  return enabled;
}

std::expected<void, FirewallStatusCode> ufw_allow(std::string_view source, std::string_view port,
                                                  std::string_view comment, std::chrono::milliseconds time_limit) {
  auto arguments = rule_arguments(source, port, comment);
  arguments.insert(arguments.begin(), "allow");
  auto end = run_ufw(std::move(arguments), time_limit);
  if (!end) return std::unexpected(end.error());
  return {};
}

std::expected<void, FirewallStatusCode> ufw_delete(std::string_view source, std::string_view port,
                                                   std::string_view comment, std::chrono::milliseconds time_limit) {
  auto arguments = rule_arguments(source, port, comment);
  arguments.insert(arguments.begin(), {"delete", "allow"});
  auto end = run_ufw(std::move(arguments), time_limit);
  if (!end) return std::unexpected(end.error());
  return {};
}

std::expected<bool, FirewallStatusCode> ufw_has_rule(std::string_view source, std::string_view port,
                                                     std::string_view comment, std::chrono::milliseconds time_limit) {
  auto end = run_ufw({"show", "added"}, time_limit);
  if (!end) return std::unexpected(end.error());
  // ufw lists each added rule as the command that adds it, in its own word order.
  const std::string wanted = "ufw allow from " + std::string(source) + " to any port " + std::string(port) +
                             " proto tcp comment '" + plain_comment(comment) + "'";
  std::istringstream lines(end->output);
  std::string line;
  while (std::getline(lines, line)) {
    if (trimmed(line) == wanted) return true;
  }
  return false;
}

}  // namespace mirn::platform
