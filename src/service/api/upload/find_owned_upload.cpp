#include "service/api/upload/find_owned_upload.h"

#include "service/api/common/error_catalogue.h"

namespace mirn::api {

ApiError upload_lookup_reply(service::UploadLookupError error) {
  if (error == service::UploadLookupError::owner_mismatch) return ApiError(errors::upload_owner_mismatch);
  return ApiError(errors::upload_not_found);
}

[[nodiscard]] boost::asio::awaitable<std::expected<UploadRecordHandle, ApiError>> owned_upload_or_error(
    service::ServiceState& service, std::string upload_id, std::string session_id) {
  auto owned = co_await service::find_owned_upload(service, std::move(upload_id), std::move(session_id));
  if (!owned) co_return std::unexpected(upload_lookup_reply(owned.error()));
  co_return std::move(*owned);
}

}  // namespace mirn::api
