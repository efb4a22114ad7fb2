#include "service/api/upload/chunk/admit_chunk.h"

#include "service/api/common/error_catalogue.h"
#include "service/api/upload/find_owned_upload.h"

namespace mirn::api {
namespace {

ApiError chunk_busy(service::ChunkPermitScope scope) {
  if (scope == service::ChunkPermitScope::upload) return errors::upload_chunk_busy_upload;
  return errors::upload_chunk_busy_global;
}

}  // namespace

boost::asio::awaitable<std::expected<AdmittedUpload, ApiError>> admit_upload_chunk(service::ServiceState& service,
                                                                                   std::string upload_id,
                                                                                   std::string session_id) {
  auto owned = co_await owned_upload_or_error(service, std::move(upload_id), std::move(session_id));
  if (!owned) co_return std::unexpected(owned.error());
  auto record = std::move(*owned);

  auto guard = co_await record->lock();
  if (guard->finalizing) co_return std::unexpected(ApiError(errors::upload_finalizing));
  auto pair = service::acquire_upload_chunk_permit(service, *guard);
  if (!pair) co_return std::unexpected(chunk_busy(pair.error()));
  auto permit = std::make_shared<const service::ChunkPermitPair>(std::move(*pair));
  co_return AdmittedUpload{.record = std::move(record), .permit = std::move(permit)};
}

}  // namespace mirn::api
