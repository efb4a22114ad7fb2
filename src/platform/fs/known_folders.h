#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::platform {

// The value of an environment variable; none when unset or empty.
std::optional<std::string> environment_value(const char* name);

// A search-path list split at ":", empty entries left out.
std::vector<std::string> split_path_list(std::string_view list);

// The folder that holds the running program, from /proc/self/exe.
std::optional<std::string> executable_folder();

std::optional<std::string> current_folder();

// The user's home: USERPROFILE where it is set, else HOME.
std::optional<std::string> user_profile_folder();

// Folders whose programs the desktop starts at log-in.
enum class KnownFolder {
  user_autostart,    // $XDG_CONFIG_HOME/autostart, default ~/.config/autostart
  common_autostart,  // /etc/xdg/autostart
};
std::optional<std::string> known_folder_location(KnownFolder folder);

}  // namespace mirn::platform
