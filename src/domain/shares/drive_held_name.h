#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "domain/shares/share_anchor.h"
#include "domain/shares/share_result.h"

namespace mirn::shares {

// The safe name with each character outside ASCII replaced by "_": the
// form a drive holds that refuses such letters in names (FAT through
// fusefat refuses every one of them). A name in ASCII stays as it is.
[[nodiscard]] std::string ascii_only_name(std::string_view safe_name);

// Whether a new name failed because the drive refuses the name itself:
// fusefat answers EPERM, other drivers EINVAL or EILSEQ.
[[nodiscard]] bool drive_refuses_name(std::error_code error);

// When an upload is created: whether the drive of the anchored work folder,
// the inbox's own, holds a final name of `safe_name` (`inbox_path` bounds
// its length) or else one of its ASCII form, tried there as a new empty
// file that goes at once. Gives the name the finished file will land
// under; a drive that holds neither is refused before any byte is sent.
// Call it after the work folder took a plain name, so that a refusal is
// the name's and not the folder's.
[[nodiscard]] ShareResult<std::string> name_the_drive_holds(const ShareAnchor& work_folder, std::string_view inbox_path,
                                                            std::string_view safe_name);

}  // namespace mirn::shares
