#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "domain/shares/share_anchor.h"
#include "domain/shares/upload_names.h"
#include "platform/fs/open_file.h"
#include "service/api/common/api_error.h"

namespace mirn::api {

// Moves a finished partial file from the work folder into the inbox, folder
// to folder through their anchors: its size must equal the announced size,
// its bytes reach the disk before the rename, and it lands under a
// collision-free name of `held_name` (the form of the upload's name that
// the drive holds) that never replaces a file; one that cannot be
// committed stays in the work folder. A cancel seen at any step stops it; one seen after the rename
// removes the moved file again. Gives the final path. Blocking.
[[nodiscard]] std::expected<std::string, ApiError> finalize_partial_file(
    const shares::ShareAnchor& work_folder, const shares::ShareAnchor& inbox_anchor, std::string_view held_name,
    platform::OpenFile& partial_file, const std::atomic<bool>& cancel_flag, std::uint64_t total_bytes,
    const shares::SuffixDigits& digits = shares::random_suffix_digits);

// The file name part of a final path, as shown to the phone; "Datei" when
// the path has no usable last component.
std::string final_name_of(std::string_view final_path);

}  // namespace mirn::api
