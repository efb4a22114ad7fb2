#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/settings/app_settings.h"
#include "domain/settings/effective_settings.h"
#include "domain/shares/share_folder_error.h"

namespace mirn::shares {

enum class ShareRole { download, inbox };

// Judges one folder chosen as a share and gives its canonical path. The
// path is used as stored in the settings.
[[nodiscard]] std::expected<std::string, ShareFolderError> check_share_folder(std::string_view path, ShareRole role);

struct CheckedShares {
  std::optional<std::string> download;
  std::optional<std::string> inbox;
};

// The enabled shares of a service start (none for a disabled one): each
// judged, then both required to be fully separate folders.
[[nodiscard]] std::expected<CheckedShares, ShareFolderError> check_share_folders(
    std::optional<std::string_view> download, std::optional<std::string_view> inbox);

// The three texts shown beside the share fields; each none when fine.
struct ShareValidationResult {
  std::optional<std::string> download_error;
  std::optional<std::string> upload_error;
  std::optional<std::string> overlap_error;

  bool operator==(const ShareValidationResult&) const = default;
};

// Checks the active profile's shares of settings not yet saved. Both shares
// are always checked, so both texts can be present at once.
ShareValidationResult check_profile_shares(const settings::AppSettings& settings);

// The canonical path of the first enabled share that is the user's profile
// folder or a folder holding it, which asks for the user's approval before
// a start. A whole volume is left to the share policy, which refuses it.
std::optional<std::string> find_broad_share(const settings::EffectiveSettings& settings);

// Equal, or one inside the other (both canonical).
bool paths_overlap(std::string_view a, std::string_view b);

// True unless the folder's volume is shown to be a local disk or a RAM disk.
bool is_unsafe_upload_volume(std::string_view canonical_path);

}  // namespace mirn::shares
