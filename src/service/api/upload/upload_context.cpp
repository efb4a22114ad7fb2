#include "service/api/upload/upload_context.h"

namespace mirn::api {

UploadFolders upload_folders_of(const UploadContext& context) {
  const auto& service = *context.service;
  return UploadFolders{
      .download = service.download_anchor,
      .inbox = service.inbox_anchor,
      .work = service.work_folder_anchor,
      .inbox_path = service.upload_inbox,
      .free_space = context.free_space,
  };
}

}  // namespace mirn::api
