#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/fs/open_file.h"
#include "service/api/common/api_error.h"
#include "service/api/upload/upload_folders.h"
#include "service/state/inbox_usage.h"
#include "service/state/service_state.h"

namespace mirn::api {

struct PreparedPartial {
  std::shared_ptr<platform::OpenFile> file;
  service::InboxFileReservation slot;
  // The form of the safe name whose final names the inbox's drive holds.
  std::string held_name;
};

// The file work of a new upload: the anchored folders unchanged, the inbox
// counted afresh, the disk reserve free, an inbox file slot reserved and
// the partial file `partial_name` created new in the anchored work folder,
// and the form of `safe_name` found whose final names the inbox's drive
// holds; a name of which it holds none is refused, and its partial goes.
// Blocking.
[[nodiscard]] std::expected<PreparedPartial, ApiError> prepare_partial_upload(
    const UploadFolders& folders, std::shared_ptr<service::ServiceState> service, const std::string& partial_name,
    const std::string& safe_name);

}  // namespace mirn::api
