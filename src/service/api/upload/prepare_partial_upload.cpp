#include "service/api/upload/prepare_partial_upload.h"

#include "domain/shares/drive_held_name.h"
#include "domain/shares/final_name_commit.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/inbox_limit_error.h"

namespace mirn::api {

std::expected<PreparedPartial, ApiError> prepare_partial_upload(const UploadFolders& folders,
                                                                std::shared_ptr<service::ServiceState> service,
                                                                const std::string& partial_name,
                                                                const std::string& safe_name) {
  if (!anchored_folders_unchanged(folders)) return std::unexpected(ApiError(errors::upload_root_changed));
  if (!service::refresh_inbox_usage(*service)) return std::unexpected(ApiError(errors::inbox_usage_unknown));
  if (!folders.inbox_path) return std::unexpected(ApiError(errors::space_unknown));
  if (!folders.work) return std::unexpected(ApiError(errors::partial_dir_failed));
  auto free = folders.free_space(*folders.inbox_path);
  if (!free) return std::unexpected(ApiError(errors::space_unknown));
  if (*free < upload_limits::disk_reserve) return std::unexpected(ApiError(errors::disk_full));

  auto slot = service::inbox_file_limit_error(service);
  if (!slot) return std::unexpected(inbox_limit_error(slot.error()));
  // Whatever the cause, a partial file that cannot be made new is a
  // collision; the slot goes back with `slot`.
  auto file = shares::create_partial_file(*folders.work, partial_name);
  if (!file) return std::unexpected(ApiError(errors::upload_collision));
  // Said now, before the phone sends the file, rather than at the end.
  auto held = shares::name_the_drive_holds(*folders.work, *folders.inbox_path, safe_name);
  if (!held) {
    (void)shares::delete_open_file(**file);
    return std::unexpected(errors::name_invalid(held.error()));
  }
  return PreparedPartial{std::shared_ptr<platform::OpenFile>(std::move(*file)), std::move(*slot), std::move(*held)};
}

}  // namespace mirn::api
