#pragma once

// The warning of a settings file that could not be written. Unlike the
// command failure line it names its cause, as the configuration warning
// does at start-up: a read-only folder or a folder in place of
// "settings.json" is something the user can mend, but only once the log
// says which it is. The causes are the settings file's own sentences and
// the system's error texts, which hold no path.

#include <string_view>

namespace mirn::app {

inline constexpr std::string_view kSettingsSaveFailedLog = "settings file not written";
// The cause a save names when its pool job gave no answer (it threw, or the
// pool dropped it unrun): the file was not written either.
inline constexpr std::string_view kSettingsSaveTaskLost = "settings save task failed";

void log_settings_save_failure(std::string_view operation, std::string_view cause);

}  // namespace mirn::app
