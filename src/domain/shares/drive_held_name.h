#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "domain/shares/share_anchor.h"
#include "domain/shares/upload_name_error.h"

namespace mirn::shares {

// The safe name as a drive holds it that refuses letters outside ASCII in
// names (FAT through fusefat refuses every one of them): German letters as
// German writes them without umlauts ("ä" as "ae", "ß" as "ss"), other
// Latin letters without their accents, and "_" for whatever is left
// outside ASCII. A name in ASCII stays as it is.
[[nodiscard]] std::string ascii_only_name(std::string_view safe_name);

// Whether a new name failed because the drive refuses the name itself:
// fusefat answers EPERM, other drivers EINVAL or EILSEQ, and a drive whose
// names are shorter than 255 bytes (an encrypting one) ENAMETOOLONG.
[[nodiscard]] bool drive_refuses_name(std::error_code error);

// When an upload is created: the form of `safe_name` whose final names the
// drive of the anchored work folder, the inbox's own, holds (`inbox_path`
// bounds their length), tried there as new empty files that go at once:
// the name itself, else its ASCII form; a form the drive finds too long
// has its stem cut, on a character's boundary, until its final name with
// suffix and extension fits. The commit takes the form found here; a drive
// that holds none is refused before any byte is sent. Call it after the
// work folder took a plain name, so that a refusal is the name's and not
// the folder's.
[[nodiscard]] UploadNameResult<std::string> name_the_drive_holds(const ShareAnchor& work_folder,
                                                                 std::string_view inbox_path,
                                                                 std::string_view safe_name);

}  // namespace mirn::shares
