#include "service/api/upload/upload_status.h"

#include "service/api/upload/find_owned_upload.h"
#include "service/state/sessions/completed_upload_store.h"

namespace mirn::api {

UploadStatus completed_upload_status(const service::CompletedUpload& completed, const service::ServiceState& service) {
  return UploadStatus{.upload_id = completed.upload_id,
                      .offset = completed.total_bytes,
                      .total_bytes = completed.total_bytes,
                      .service_id = service.service_id,
                      .last_modified = completed.last_modified};
}

boost::asio::awaitable<std::expected<UploadStatus, ApiError>> get_upload_status(UploadContext context,
                                                                                service::SessionRecord session,
                                                                                std::string upload_id) {
  auto& service = *context.service;
  auto completed = co_await service::find_completed_upload(service, upload_id, session.client_address);
  if (completed) co_return completed_upload_status(*completed, service);

  auto owned = co_await owned_upload_or_error(service, std::move(upload_id), session.id);
  if (!owned) co_return std::unexpected(owned.error());
  const auto record = std::move(*owned);
  auto guard = co_await record->lock();
  const auto& data = *guard;
  co_return UploadStatus{.upload_id = data.upload_id,
                         .offset = data.offset,
                         .total_bytes = data.total_bytes,
                         .service_id = service.service_id,
                         .last_modified = data.last_modified};
}

}  // namespace mirn::api
