#include "service/state/work_folder_setup.h"

#include <cstddef>
#include <span>

#include "domain/shares/inbox_work_folder.h"
#include "domain/shares/share_texts.h"
#include "platform/fs/error.h"
#include "platform/fs/folder.h"
#include "platform/fs/open_file.h"
#include "platform/fs/path.h"
#include "service/state/service_state_texts.h"

namespace mirn::service {

namespace {

std::unexpected<std::string> failure(std::string_view sentence, std::error_code cause) {
  return std::unexpected(std::string(sentence) + platform::describe_error(cause));
}

// Writes the marker into the new folder; the text of the step that failed.
[[nodiscard]] std::expected<void, std::string> write_owner_marker(const std::string& marker_path) {
  auto file = platform::OpenFile::create_new(marker_path);
  if (!file) return failure(texts::kMarkerCreateFailed, file.error());
  const auto content = std::as_bytes(std::span(shares::kOwnerMarkerContent));
  if (auto written = (*file)->write_all_at(0, content); !written) {
    return failure(texts::kMarkerWriteFailed, written.error());
  }
  if (auto synced = (*file)->sync(); !synced) return failure(texts::kMarkerFlushFailed, synced.error());
  return {};
}

}  // namespace

std::expected<PreparedWorkFolder, std::string> set_up_work_folder(std::string_view upload_inbox) {
  const std::string work_folder = platform::join_path(upload_inbox, shares::kWorkFolderName);
  auto created = platform::create_private_folder(work_folder);
  if (!created) return failure(texts::kWorkFolderCreateFailed, created.error());

  if (*created == platform::FolderCreation::created) {
    const std::string marker_path = platform::join_path(work_folder, shares::kOwnerMarkerName);
    if (auto marker = write_owner_marker(marker_path); !marker) {
      // Leave nothing half made: the next start creates both anew.
      (void)platform::remove_file(marker_path);
      (void)platform::remove_empty_folder(work_folder);
      return std::unexpected(marker.error());
    }
  }

  if (auto checked = shares::prepare_private_folder(work_folder); !checked) {
    return std::unexpected(checked.error());
  }
  // Held by a running service (another start on the same inbox): its
  // partial files are live, not leftovers.
  auto lock = platform::FileLock::take(platform::join_path(work_folder, shares::kOwnerMarkerName));
  if (!lock) return failure(shares::texts::kWorkFolderUnreachable, lock.error());
  // Only now is the folder known to be ours and unused; what a crashed run
  // left would otherwise stay forever, unseen by every inbox limit.
  shares::remove_work_folder_leftovers(work_folder);
  return PreparedWorkFolder{work_folder, std::move(*lock)};
}

}  // namespace mirn::service
