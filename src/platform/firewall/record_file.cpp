#include "platform/firewall/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

using Json = nlohmann::ordered_json;

// The stored names. Without a default, a manager added without a name of
// its own fails the build here, rather than being stored as another one.
constexpr const char* manager_name(FirewallManager manager) {
  switch (manager) {
    case FirewallManager::firewalld:
      return "firewalld";
    case FirewallManager::ufw:
      return "ufw";
    case FirewallManager::none:
      return "none";
    case FirewallManager::blocked:
      return "blocked";
    case FirewallManager::own_table:
      return "ownTable";
    case FirewallManager::record_only:
      return "recordOnly";
  }
  return nullptr;  // a number that names no manager
}

// The managers are numbered from 0 without gaps: the first number without a
// name ends them.
FirewallManager manager_from_name(const std::string& name) {
  for (int number = 0;; ++number) {
    const auto manager = static_cast<FirewallManager>(number);
    const char* stored = manager_name(manager);
    if (stored == nullptr) break;
    if (name == stored) return manager;
  }
  throw std::invalid_argument("unknown firewall manager");
}

// Records of earlier versions say nothing about a manager: those kept the
// rule in a table of their own.
FirewallApplication application_from_json(const Json& json) {
  auto found = json.find("manager");
  if (found == json.end()) return FirewallApplication{FirewallManager::own_table, {}, {}, {}};
  FirewallApplication application;
  application.manager = manager_from_name(found->get<std::string>());
  application.zones = json.at("zones").get<std::vector<std::string>>();
  application.sources = json.at("sources").get<std::vector<std::string>>();
  application.blocking_chain = json.at("blockingChain").get<std::string>();
  return application;
}

Json rule_to_json(const FirewallRule& rule) {
  return Json{{"name", rule.name},
              {"description", rule.description},
              {"applicationName", rule.application_name},
              {"localPorts", rule.local_ports},
              {"remoteAddresses", rule.remote_addresses},
              {"protocol", rule.protocol},
              {"profiles", rule.profiles},
              {"direction", rule.direction},
              {"action", rule.action},
              {"enabled", rule.enabled},
              {"edgeTraversalOptions", rule.edge_traversal_options},
              {"manager", manager_name(rule.application.manager)},
              {"zones", rule.application.zones},
              {"sources", rule.application.sources},
              {"blockingChain", rule.application.blocking_chain}};
}

// Only a JSON integer within range: converting a float (6.9, 1e10) or a
// larger integer (4294967302) would cut it to another value or overflow.
std::optional<std::int32_t> int32_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(number);
}

// None when a number field holds no 32-bit integer; a missing field or a
// wrong type throws the library's exception.
std::optional<FirewallRule> rule_from_json(const Json& json) {
  FirewallRule rule;
  rule.name = json.at("name").get<std::string>();
  rule.description = json.at("description").get<std::string>();
  rule.application_name = json.at("applicationName").get<std::string>();
  rule.local_ports = json.at("localPorts").get<std::string>();
  rule.remote_addresses = json.at("remoteAddresses").get<std::string>();
  rule.enabled = json.at("enabled").get<bool>();
  const std::pair<const char*, std::int32_t*> numbers[] = {{"protocol", &rule.protocol},
                                                           {"profiles", &rule.profiles},
                                                           {"direction", &rule.direction},
                                                           {"action", &rule.action},
                                                           {"edgeTraversalOptions", &rule.edge_traversal_options}};
  for (const auto& [key, field] : numbers) {
    const auto number = int32_of(json.at(key));
    if (!number) return std::nullopt;
    *field = *number;
  }
  rule.application = application_from_json(json);
  return rule;
}

[[nodiscard]] std::expected<std::string, FirewallStatusCode> read_all(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(firewall_status_from_errno(errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

[[nodiscard]] std::expected<void, FirewallStatusCode> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(firewall_status_from_errno(errno));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::unexpected<FirewallStatusCode> last_error() { return std::unexpected(firewall_status_from_errno(errno)); }

}  // namespace

std::expected<std::vector<FirewallRule>, FirewallStatusCode> parse_firewall_records(std::string_view text) {
  try {
    Json json = Json::parse(text);
    if (!json.is_array()) return std::unexpected(kFirewallInvalidData);
    std::vector<FirewallRule> rules;
    for (const auto& element : json) {
      auto rule = rule_from_json(element);
      if (!rule) return std::unexpected(kFirewallInvalidData);
      rules.push_back(std::move(*rule));
    }
    return rules;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(kFirewallInvalidData);
  } catch (const std::invalid_argument&) {
    return std::unexpected(kFirewallInvalidData);
  }
}

std::string format_firewall_records(const std::vector<FirewallRule>& rules) {
  Json json = Json::array();
  for (const auto& rule : rules) json.push_back(rule_to_json(rule));
  return json.dump(2) + "\n";
}

std::expected<std::vector<FirewallRule>, FirewallStatusCode> read_firewall_record_file(
    const std::filesystem::path& file) {
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::vector<FirewallRule>{};
    return last_error();
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return std::unexpected(kFirewallInvalidData);
  auto text = read_all(fd.get());
  if (!text) return std::unexpected(text.error());
  return parse_firewall_records(*text);
}

std::expected<void, FirewallStatusCode> write_firewall_record_file(const std::filesystem::path& file,
                                                                   const std::vector<FirewallRule>& rules) {
  std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder_fd.get() < 0) return last_error();

  // Callers hold the store lock, so one temporary name per file suffices;
  // a leftover from an interrupted run is replaced.
  // Appended piece by piece: g++ 12 reports a false -Wrestrict overlap for
  // "." + text, which inserts at the front.
  std::string temporary = ".";
  temporary.append(file.filename().string()).append(".tmp");
  if (unlinkat(folder_fd.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  UniqueFd out(openat(folder_fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return last_error();
  if (fchmod(out.get(), 0644) != 0) return last_error();
  if (auto written = write_all(out.get(), format_firewall_records(rules)); !written) return written;
  if (fsync(out.get()) != 0) return last_error();
  if (renameat(folder_fd.get(), temporary.c_str(), folder_fd.get(), file.filename().c_str()) != 0) return last_error();
  if (fsync(folder_fd.get()) != 0) return last_error();
  return {};
}

}  // namespace mirn::platform
