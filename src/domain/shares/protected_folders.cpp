#include "domain/shares/protected_folders.h"

#include <algorithm>
#include <initializer_list>

#include "platform/fs/canonical.h"
#include "platform/fs/path.h"

namespace mirn::shares {
namespace {

constexpr std::string_view kLinuxSystemFolders[] = {"/usr",   "/etc",    "/boot", "/bin",  "/sbin", "/lib", "/lib32",
                                                    "/lib64", "/libx32", "/opt",  "/proc", "/sys",  "/dev", "/run"};

constexpr std::string_view kOfficeVersions[] = {"Office16", "Office15", "Office14", "Office12"};

void add_canonical(std::vector<std::string>& set, std::string_view path) {
  if (auto canonical = platform::canonical_path(path)) set.push_back(std::move(*canonical));
}

void add_canonical_if_set(std::vector<std::string>& set, const std::optional<std::string>& path) {
  if (path) add_canonical(set, *path);
}

std::string join_all(std::string folder, std::initializer_list<std::string_view> names) {
  for (auto name : names) folder = platform::join_path(folder, name);
  return folder;
}

void add_path_list(std::vector<std::string>& set, const char* variable) {
  auto list = platform::environment_value(variable);
  if (!list) return;
  for (const auto& entry : platform::split_path_list(*list)) add_canonical(set, entry);
}

}  // namespace

std::vector<std::string> system_folders() {
  std::vector<std::string> set;
  for (const char* variable : {"WINDIR", "ProgramFiles", "ProgramFiles(x86)"}) {
    add_canonical_if_set(set, platform::environment_value(variable));
  }
  for (auto folder : kLinuxSystemFolders) add_canonical(set, folder);
  return set;
}

std::vector<std::string> program_and_path_folders() {
  std::vector<std::string> set;
  add_canonical_if_set(set, platform::executable_folder());
  add_canonical_if_set(set, platform::current_folder());
  add_path_list(set, "PATH");
  return set;
}

std::vector<std::string> powershell_module_folders() {
  std::vector<std::string> set;
  add_path_list(set, "PSModulePath");
  return set;
}

std::optional<std::string> startup_folder_path(const char* variable) {
  auto base = platform::environment_value(variable);
  if (!base) return std::nullopt;
  auto canonical =
      platform::canonical_path(join_all(*base, {"Microsoft", "Windows", "Start Menu", "Programs", "Startup"}));
  if (!canonical) return std::nullopt;
  return *canonical;
}

std::optional<std::string> known_folder_path(platform::KnownFolder folder) {
  auto location = platform::known_folder_location(folder);
  if (!location) return std::nullopt;
  auto canonical = platform::canonical_path(*location);
  if (!canonical) return std::nullopt;
  return *canonical;
}

std::vector<std::string> autostart_folders() {
  std::vector<std::string> set;
  for (const char* variable : {"APPDATA", "PROGRAMDATA"}) {
    if (auto folder = startup_folder_path(variable)) set.push_back(std::move(*folder));
  }
  for (auto known : {platform::KnownFolder::user_autostart, platform::KnownFolder::common_autostart}) {
    if (auto folder = known_folder_path(known)) set.push_back(std::move(*folder));
  }
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

std::vector<std::string> office_autoload_folders() {
  std::vector<std::string> set;
  if (auto app_data = platform::environment_value("APPDATA")) {
    add_canonical(set, join_all(*app_data, {"Microsoft", "Word", "STARTUP"}));
    add_canonical(set, join_all(*app_data, {"Microsoft", "Excel", "XLSTART"}));
  }
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    auto programs = platform::environment_value(variable);
    if (!programs) continue;
    for (auto version : kOfficeVersions) {
      add_canonical(set, join_all(*programs, {"Microsoft Office", "root", version, "XLSTART"}));
      add_canonical(set, join_all(*programs, {"Microsoft Office", "root", version, "STARTUP"}));
      add_canonical(set, join_all(*programs, {"Microsoft Office", version, "XLSTART"}));
      add_canonical(set, join_all(*programs, {"Microsoft Office", version, "STARTUP"}));
    }
  }
  return set;
}

bool equals_any(std::string_view path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return platform::path_equals(path, folder); });
}

bool equals_or_inside_any(std::string_view path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return platform::path_inside(path, folder); });
}

}  // namespace mirn::shares
