#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/file_lock.h"

namespace mirn::service {

struct PreparedWorkFolder {
  std::string path;
  // On the owner marker, for as long as the service uses the folder: no
  // second service takes the folder, nor deletes the partial files of this
  // one's uploads as leftovers.
  std::unique_ptr<platform::FileLock> lock;
};

// Creates the inbox's private work folder with its owner marker at the
// first start, then checks it (also when it was already there), locks it
// and clears what an earlier run left in it and its reservations in the
// inbox. A folder that
// another running service holds is refused, and nothing in it is touched.
// Gives the work folder, or the German failure text.
[[nodiscard]] std::expected<PreparedWorkFolder, std::string> set_up_work_folder(std::string_view upload_inbox);

}  // namespace mirn::service
