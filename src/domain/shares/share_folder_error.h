#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

namespace mirn::shares {

enum class ShareFolderRefusal {
  folder_missing,      // not there, or no folder
  folder_unreachable,  // the system could not answer about it
  share_is_link,
  whole_drive,
  share_unreadable,
  system_folder,
  unsafe_inbox_volume,
  protected_inbox_folder,
  inbox_not_writable,
  write_probe_not_removed,
  shares_overlap,
};

// Why a folder chosen as a share was refused, with what its sentence shows.
struct ShareFolderError {
  ShareFolderRefusal refusal;
  std::string path;       // folder_missing: the folder as given
  std::error_code cause;  // folder_unreachable: the system's answer

  bool operator==(const ShareFolderError&) const = default;
};

// The German sentence for the user.
std::string share_folder_error_text(const ShareFolderError& error);

// A refusal equals the sentence it shows, so callers and tests that only
// know the sentence can still compare.
bool operator==(const ShareFolderError& error, std::string_view sentence);
std::ostream& operator<<(std::ostream& out, const ShareFolderError& error);

}  // namespace mirn::shares
