#include "service/api/upload/chunk/commit_chunk.h"

#include "service/api/common/error_catalogue.h"
#include "service/state/journal.h"

namespace mirn::api {

namespace asio = boost::asio;

asio::awaitable<std::expected<std::uint64_t, ApiError>> commit_chunk(const UploadContext& context,
                                                                     CheckedChunk& chunk) {
  auto& service = *context.service;
  const auto registered = co_await registered_upload(service, chunk.plan.upload_id);
  {
    auto guard = co_await chunk.record->lock();
    auto& data = *guard;
    if (registered != chunk.record || data.removed) co_return std::unexpected(errors::upload_cancelled);
    if (data.offset != chunk.plan.offset) co_return std::unexpected(errors::offset_mismatch(data.offset));
    data.offset = chunk.plan.new_offset;
    data.last_progress_at = service.clock->monotonic_now();
    chunk.reservation->keep();
  }
  co_await service::update_transfer(service, chunk.plan.transfer_id, chunk.plan.new_offset, std::nullopt);
  co_return chunk.plan.new_offset;
}

void release_chunk(CheckedChunk& chunk) {
  chunk.permit.reset();
  chunk.reservation.reset();
}

}  // namespace mirn::api
