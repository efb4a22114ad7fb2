#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "domain/shares/share_anchor.h"
#include "domain/shares/upload_names.h"
#include "platform/fs/open_file.h"

namespace mirn::shares {

inline constexpr int kMaxFinalNameAttempts = 100;

// A new partial file `name` in the anchored work folder: never an existing
// file or a link, private to the owner. It is made through the folder's
// descriptor, never through a path, so it can only be made in the folder
// whose identity was confirmed, even when a link now stands where the inbox
// was. An existing file gives file_exists, which callers treat as a
// collision.
[[nodiscard]] std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_partial_file(
    const ShareAnchor& work_folder, std::string_view name);

// Why a finished file could not be moved into the inbox. The phone reads
// only that it could not be taken over, whatever the cause.
enum class CommitFailure {
  inbox_replaced,  // the inbox or the work folder is not the confirmed one
  no_final_name,   // the inbox's path leaves no room for a final name
  move_failed,     // the rename failed; `cause` says how
  no_free_name,    // every candidate name was taken
  left_the_inbox,  // the moved file failed the check that it lies in the inbox
};

struct CommitError {
  CommitFailure failure;
  std::error_code cause{};

  bool operator==(const CommitError&) const = default;
};

// Moves the finished partial file from the anchored work folder into the
// anchored inbox under a collision-free final name of `held_name` (the
// form `name_the_drive_holds` found at create), never replacing an
// existing file, and proves that it lies inside the inbox. The move goes
// from folder to folder by their descriptors, never through a path, so the
// file can only land in the folder whose identity was confirmed. A file
// that fails the proof goes back into the work folder under its former
// name: a file that cannot be committed stays a partial file, and no
// received byte is removed. A committed file gets the mode of a new file of
// the user (0666 less the umask). A drive that refuses the name itself
// (see `drive_refuses_name`) gets the name's ASCII form, with its suffix
// and extension, where that differs. Gives the final path.
[[nodiscard]] std::expected<std::string, CommitError> commit_final_name(
    platform::OpenFile& file, const ShareAnchor& work_folder, const ShareAnchor& inbox_anchor,
    std::string_view held_name, const SuffixDigits& digits = random_suffix_digits);

// Removes the file's name wherever the file lies now; the data goes when
// the last descriptor closes.
[[nodiscard]] std::expected<void, std::error_code> delete_open_file(platform::OpenFile& file);

}  // namespace mirn::shares
