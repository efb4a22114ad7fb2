#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/known_folders.h"

// Folders that must never be shared, or never receive uploads, because what
// lies there is run or loaded by the system or by programs. Every set is
// built afresh from the environment and the disk, made of canonical paths;
// a member that does not exist is left out.
namespace mirn::shares {

// WINDIR, ProgramFiles and ProgramFiles(x86) where set, then the Linux
// system folders. A share may neither be one nor lie inside one.
std::vector<std::string> system_folders();

// The running program's folder, the working folder and every PATH entry.
// The inbox may not be one of them; a subfolder is allowed.
std::vector<std::string> program_and_path_folders();

// Every PSModulePath entry; the inbox may not be one or lie inside one.
std::vector<std::string> powershell_module_folders();

// The Startup folders under APPDATA and PROGRAMDATA and the desktop's
// autostart folders, sorted, without duplicates.
std::vector<std::string> autostart_folders();

// Word's and Excel's start-up folders under APPDATA and the Office
// versions' folders under ProgramFiles and ProgramFiles(x86).
std::vector<std::string> office_autoload_folders();

std::optional<std::string> known_folder_path(platform::KnownFolder folder);

// The Startup folder below the folder named by `variable` (APPDATA or
// PROGRAMDATA), when the variable is set and the folder exists.
std::optional<std::string> startup_folder_path(const char* variable);

// True when `path` equals a member, or also when it lies inside one.
bool equals_any(std::string_view path, const std::vector<std::string>& folders);
bool equals_or_inside_any(std::string_view path, const std::vector<std::string>& folders);

}  // namespace mirn::shares
