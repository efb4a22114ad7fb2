#include "service/api/upload/find_owned_upload.h"

#include "service/api/common/error_catalogue.h"

namespace mirn::api {

boost::asio::awaitable<UploadRecordHandle> registered_upload(service::ServiceState& service, std::string upload_id) {
  auto guard = co_await service.uploads.lock.lock();
  auto it = service.uploads.items.find(upload_id);
  if (it == service.uploads.items.end()) co_return nullptr;
  co_return it->second;
}

boost::asio::awaitable<std::expected<UploadRecordHandle, ApiError>> find_owned_upload(service::ServiceState& service,
                                                                                     std::string upload_id,
                                                                                     std::string session_id) {
  auto lookup = registered_upload(service, std::move(upload_id));
  auto record = co_await std::move(lookup);
  if (!record) co_return std::unexpected(ApiError(errors::upload_not_found));
  auto guard = co_await record->lock.lock();
  if (record->data.removed) co_return std::unexpected(ApiError(errors::upload_not_found));
  if (record->data.session_id != session_id) co_return std::unexpected(ApiError(errors::upload_owner_mismatch));
  co_return record;
}

}  // namespace mirn::api
