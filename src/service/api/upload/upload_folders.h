#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "domain/shares/share_anchor.h"

namespace mirn::api {

// Free bytes on the volume that holds a path. A parameter so that tests can
// put the disk reserve's edge exactly where they want it.
using FreeSpaceProbe = std::function<std::expected<std::uint64_t, std::error_code>(std::string_view path)>;
FreeSpaceProbe system_free_space();

// The folders that upload file work checks before it touches the disk,
// copied from the running service: the anchored download share, inbox and
// work folder (each present only when configured) and the inbox path.
struct UploadFolders {
  std::optional<shares::ShareAnchor> download;
  std::optional<shares::ShareAnchor> inbox;
  std::optional<shares::ShareAnchor> work;
  std::optional<std::string> inbox_path;
  FreeSpaceProbe free_space = system_free_space();
};

// True when every anchored folder that exists still is the folder it was,
// in the order download share, inbox, work folder.
bool anchored_folders_unchanged(const UploadFolders& folders);

}  // namespace mirn::api
