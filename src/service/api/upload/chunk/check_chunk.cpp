#include "service/api/upload/chunk/check_chunk.h"

#include <algorithm>

#include "common/saturating.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/inbox_limit_error.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;

[[nodiscard]] std::expected<ChunkPlan, ApiError> plan_chunk(const service::UploadRecordData& data, std::uint64_t offset,
                                                            std::uint64_t length) {
  if (data.removed) return std::unexpected(ApiError(errors::upload_not_found));
  if (data.finalizing) return std::unexpected(ApiError(errors::upload_finalizing));
  if (offset != data.offset) return std::unexpected(errors::offset_mismatch(data.offset));
  if (saturating_add(offset, length) > data.total_bytes) return std::unexpected(ApiError(errors::size_exceeded));
  const auto expected_length = next_chunk_length(data);
  if (length != expected_length) return std::unexpected(errors::chunk_size_invalid(expected_length));
  return ChunkPlan{.partial_file = data.partial_file,
                   .cancel_flag = data.cancel_flag,
                   .upload_id = data.upload_id,
                   .transfer_id = data.transfer_id,
                   .offset = offset,
                   .new_offset = offset + length};
}

[[nodiscard]] asio::awaitable<std::expected<ChunkPlan, ApiError>> check_record(const UploadRecordHandle& record,
                                                                               std::uint64_t offset,
                                                                               std::uint64_t length) {
  auto guard = co_await record->lock();
  co_return plan_chunk(*guard, offset, length);
}

}  // namespace

std::uint64_t next_chunk_length(const service::UploadRecordData& data) {
  if (data.offset >= data.total_bytes) return 0;
  return std::min(data.total_bytes - data.offset, upload_limits::chunk_size);
}

[[nodiscard]] asio::awaitable<std::expected<CheckedChunk, ApiError>> check_chunk(UploadContext context,
                                                                                 service::SessionRecord session,
                                                                                 asio::ip::address peer,
                                                                                 ChunkAnnouncement announcement) {
  const auto length = announcement.length;
  if (length == 0) co_return std::unexpected(errors::empty_chunk);
  if (length > upload_limits::chunk_size) co_return std::unexpected(errors::chunk_too_large);
  if (!announcement.offset) co_return std::unexpected(errors::offset_missing);

  // The guard found the record and its owner; whether it was removed since
  // is looked at under its lock below.
  auto owned = std::move(announcement.record);
  if (!owned) co_return std::unexpected(ApiError(errors::upload_not_found));
  auto valid = co_await context.session_still_valid(session);
  if (!valid) co_return std::unexpected(valid.error());

  auto plan = co_await check_record(owned, *announcement.offset, length);
  if (!plan) co_return std::unexpected(plan.error());

  auto reservation = service::inbox_byte_limit_error(context.service, length);
  if (!reservation) co_return std::unexpected(inbox_limit_error(reservation.error()));

  co_return CheckedChunk{.record = std::move(owned),
                         .plan = std::move(*plan),
                         .client = std::move(peer),
                         .reservation = std::move(*reservation),
                         .permit = std::move(announcement.permit)};
}

}  // namespace mirn::api
