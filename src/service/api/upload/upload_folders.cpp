#include "service/api/upload/upload_folders.h"

#include "platform/fs/volume.h"

namespace mirn::api {

FreeSpaceProbe system_free_space() {
  return [](std::string_view path) { return platform::free_space_bytes(path); };
}

bool anchored_folders_unchanged(const UploadFolders& folders) {
  for (const auto* anchor : {&folders.download, &folders.inbox, &folders.work}) {
    if (*anchor && !shares::share_identity_unchanged(**anchor)) return false;
  }
  return true;
}

}  // namespace mirn::api
