#include "domain/shares/drive_held_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"
#include "domain/shares/share_texts.h"
#include "domain/shares/upload_names.h"
#include "platform/fs/error.h"
#include "platform/fs/path.h"
#include "platform/unique_fd.h"

namespace mirn::shares {
namespace {

enum class Trial { held, refused, failed };

// A final name of `safe_name`, made new in the work folder and removed
// again, closed first: a FUSE driver would keep an open file it is told to
// remove under a hidden name until the close. A name found taken is held
// too: the drive stored it. A failure that does not say the name is
// refused leaves the decision to the commit, which reports it.
Trial try_final_name(int work_fd, std::string_view inbox_path, std::string_view safe_name) {
  auto candidate = make_collision_free_name(inbox_path, safe_name);
  if (!candidate) return Trial::failed;
  auto name = platform::to_system_name(platform::path_file_name(*candidate));
  if (!name) return Trial::failed;
  platform::UniqueFd trial(
      ::openat(work_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!trial.valid()) {
    auto error = platform::last_system_error();
    if (error == std::errc::file_exists) return Trial::held;
    return drive_refuses_name(error) ? Trial::refused : Trial::failed;
  }
  trial.reset();
  return ::unlinkat(work_fd, name->c_str(), 0) == 0 ? Trial::held : Trial::failed;
}

}  // namespace

std::string ascii_only_name(std::string_view safe_name) {
  auto code_points = text::decode_utf8(safe_name);
  if (!code_points) return std::string(safe_name);
  for (auto& c : *code_points) {
    if (c > 0x7F) c = U'_';
  }
  return text::encode_utf8(*code_points);
}

bool drive_refuses_name(std::error_code error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return false;
  return error.value() == EPERM || error.value() == EINVAL || error.value() == EILSEQ;
}

ShareResult<std::string> name_the_drive_holds(const ShareAnchor& work_folder, std::string_view inbox_path,
                                              std::string_view safe_name) {
  if (!work_folder.identity) return std::string(safe_name);  // nothing to try on: the commit decides
  const int work_fd = work_folder.identity->folder.get();
  if (try_final_name(work_fd, inbox_path, safe_name) != Trial::refused) return std::string(safe_name);
  std::string ascii = ascii_only_name(safe_name);
  if (ascii != safe_name && try_final_name(work_fd, inbox_path, ascii) != Trial::refused) return ascii;
  return refuse(texts::kNameNotHeld);
}

}  // namespace mirn::shares
