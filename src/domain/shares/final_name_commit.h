#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "domain/shares/share_anchor.h"
#include "domain/shares/share_result.h"
#include "domain/shares/upload_names.h"
#include "platform/fs/open_file.h"

namespace mirn::shares {

inline constexpr int max_final_name_attempts = 100;

// A new partial file `name` in the anchored work folder: never an existing
// file or a link, private to the owner. It is made through the folder's
// descriptor, never through a path, so it can only be made in the folder
// whose identity was confirmed, even when a link now stands where the inbox
// was. An existing file gives file_exists, which callers treat as a
// collision.
[[nodiscard]] std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_partial_file(
    const ShareAnchor& work_folder, std::string_view name);

// Moves the finished partial file from the anchored work folder into the
// anchored inbox under a collision-free final name, never replacing an
// existing file, and proves that it lies inside the inbox. The move goes
// from folder to folder by their descriptors, never through a path, so the
// file can only land in the folder whose identity was confirmed. A file
// that fails the proof goes back into the work folder under its former
// name: a file that cannot be committed stays a partial file, and no
// received byte is removed. A committed file gets the mode of a new file of
// the user (0666 less the umask). A drive that refuses the name itself
// (see `drive_refuses_name`) gets the name's ASCII form, with its suffix
// and extension. Gives the final path.
[[nodiscard]] ShareResult<std::string> commit_final_name(platform::OpenFile& file, const ShareAnchor& work_folder,
                                                         const ShareAnchor& inbox_anchor, std::string_view safe_name,
                                                         const SuffixDigits& digits = random_suffix_digits);

// Removes the file's name wherever the file lies now; the data goes when
// the last descriptor closes.
[[nodiscard]] std::expected<void, std::error_code> delete_open_file(platform::OpenFile& file);

}  // namespace mirn::shares
