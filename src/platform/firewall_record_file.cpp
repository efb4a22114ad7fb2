#include "platform/firewall_record_file.h"

#include "platform/fs_unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace mirn::platform {
namespace {

using Json = nlohmann::ordered_json;

struct ManagerName {
  FirewallManager manager;
  const char* name;
};

constexpr ManagerName kManagerNames[] = {
    {FirewallManager::Firewalld, "firewalld"}, {FirewallManager::Ufw, "ufw"},
    {FirewallManager::None, "none"},           {FirewallManager::Blocked, "blocked"},
    {FirewallManager::OwnTable, "ownTable"},   {FirewallManager::RecordOnly, "recordOnly"},
};

const char* manager_name(FirewallManager manager) {
  for (const auto& entry : kManagerNames) {
    if (entry.manager == manager) return entry.name;
  }
  return "recordOnly";
}

FirewallManager manager_from_name(const std::string& name) {
  for (const auto& entry : kManagerNames) {
    if (name == entry.name) return entry.manager;
  }
  throw std::invalid_argument("unknown firewall manager");
}

// Records of earlier versions say nothing about a manager: those kept the
// rule in a table of their own.
FirewallApplication application_from_json(const Json& json) {
  auto found = json.find("manager");
  if (found == json.end()) return FirewallApplication{FirewallManager::OwnTable, {}, {}, {}};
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

FirewallRule rule_from_json(const Json& json) {
  FirewallRule rule;
  rule.name = json.at("name").get<std::string>();
  rule.description = json.at("description").get<std::string>();
  rule.application_name = json.at("applicationName").get<std::string>();
  rule.local_ports = json.at("localPorts").get<std::string>();
  rule.remote_addresses = json.at("remoteAddresses").get<std::string>();
  rule.protocol = json.at("protocol").get<std::int32_t>();
  rule.profiles = json.at("profiles").get<std::int32_t>();
  rule.direction = json.at("direction").get<std::int32_t>();
  rule.action = json.at("action").get<std::int32_t>();
  rule.enabled = json.at("enabled").get<bool>();
  rule.edge_traversal_options = json.at("edgeTraversalOptions").get<std::int32_t>();
  rule.application = application_from_json(json);
  return rule;
}

std::expected<std::string, FirewallStatusCode> read_all(int fd) {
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

std::expected<void, FirewallStatusCode> write_all(int fd, std::string_view text) {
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
    for (const auto& element : json) rules.push_back(rule_from_json(element));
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
  struct stat info{};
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
  std::string temporary = "." + file.filename().string() + ".tmp";
  if (unlinkat(folder_fd.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  UniqueFd out(openat(folder_fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return last_error();
  if (fchmod(out.get(), 0644) != 0) return last_error();
  if (auto written = write_all(out.get(), format_firewall_records(rules)); !written) return written;
  if (fsync(out.get()) != 0) return last_error();
  if (renameat(folder_fd.get(), temporary.c_str(), folder_fd.get(), file.filename().c_str()) != 0)
    return last_error();
  if (fsync(folder_fd.get()) != 0) return last_error();
  return {};
}

}  // namespace mirn::platform
