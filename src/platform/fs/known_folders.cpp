#include "platform/fs/known_folders.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/fs/canonical.h"
#include "platform/fs/path.h"

namespace mirn::platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) entries.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::optional<std::string> executable_folder() {
  auto program = canonical_path("/proc/self/exe");
  if (!program) return std::nullopt;
  return parent_path(*program);
}

std::optional<std::string> current_folder() {
  auto folder = canonical_path(".");
  if (!folder) return std::nullopt;
  return *folder;
}

std::optional<std::string> user_profile_folder() {
  if (auto profile = environment_value("USERPROFILE")) return profile;
  return environment_value("HOME");
}

std::optional<std::string> known_folder_location(KnownFolder folder) {
  if (folder == KnownFolder::common_autostart) return std::string("/etc/xdg/autostart");
  if (auto config = environment_value("XDG_CONFIG_HOME")) return join_path(*config, "autostart");
  auto home = environment_value("HOME");
  if (!home) return std::nullopt;
  return join_path(join_path(*home, ".config"), "autostart");
}

}  // namespace mirn::platform
