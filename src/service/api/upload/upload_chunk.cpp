#include "service/api/upload/upload_chunk.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>
#include <span>

#include "async/blocking_call.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/upload/chunk_writer.h"
#include "service/api/upload/find_owned_upload.h"
#include "service/api/upload/run_on_its_own.h"
#include "service/api/upload/upload_limits.h"
#include "service/state/inbox_usage.h"
#include "service/state/journal.h"
#include "service/state/limits.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using ChunkResult = std::expected<std::uint64_t, ApiError>;

// What the write needs of the record, copied under its lock.
struct ChunkPlan {
  std::shared_ptr<platform::OpenFile> partial_file;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::string transfer_id;
  std::uint64_t offset = 0;
  std::uint64_t new_offset = 0;
};

// Everything the chunk task owns until it ends; members are declared so
// that they go in the order chunk permit, work permits, byte reservation.
struct ChunkTask {
  UploadContext context;
  UploadRecordHandle record;
  ChunkPlan plan;
  std::string body;
  std::optional<service::InboxByteReservation> reservation;
  std::optional<service::UploadIoPermits> permits;
  service::UploadChunkPermit permit;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::expected<ChunkPlan, ApiError> plan_chunk(const service::UploadRecordData& data, std::uint64_t offset,
                                              std::uint64_t length) {
  if (data.removed) return std::unexpected(ApiError(errors::upload_not_found));
  if (data.finalizing) return std::unexpected(ApiError(errors::upload_finalizing));
  if (offset != data.offset) return std::unexpected(errors::offset_mismatch(data.offset));
  if (saturating_add(offset, length) > data.total_bytes) return std::unexpected(ApiError(errors::size_exceeded));
  const auto expected_length = std::min(data.total_bytes - data.offset, upload_limits::chunk_size);
  if (length != expected_length) return std::unexpected(errors::chunk_size_invalid(expected_length));
  return ChunkPlan{.partial_file = data.partial_file,
                   .cancel_flag = data.cancel_flag,
                   .transfer_id = data.transfer_id,
                   .offset = offset,
                   .new_offset = offset + length};
}

asio::awaitable<ChunkResult> commit_chunk(ChunkTask& task) {
  auto& service = *task.context.service;
  auto lookup = registered_upload(service, task.record->data.upload_id);
  const auto registered = co_await std::move(lookup);
  {
    auto guard = co_await task.record->lock.lock();
    auto& data = task.record->data;
    if (registered != task.record || data.removed) co_return std::unexpected(errors::upload_cancelled);
    if (data.offset != task.plan.offset) co_return std::unexpected(errors::offset_mismatch(data.offset));
    data.offset = task.plan.new_offset;
    data.last_progress_at = service.clock->monotonic_now();
    task.reservation->keep();
  }
  auto journal = service::update_transfer(service, task.plan.transfer_id, task.plan.new_offset, std::nullopt);
  co_await std::move(journal);
  co_return task.plan.new_offset;
}

asio::awaitable<ChunkResult> write_in_task(ChunkTask& task) {
  auto job = [folders = upload_folders_of(task.context), plan = task.plan, body = std::move(task.body),
              buffers = task.context.chunk_buffers]() mutable -> std::expected<ChunkWriteOutcome, ApiError> {
    auto outcome = write_chunk_at(folders, *plan.partial_file, plan.offset, std::as_bytes(std::span(body)),
                                  *plan.cancel_flag);
    buffers->give_back(std::move(body));
    return outcome;
  };
  auto writing = async::run_blocking(task.context.blocking_pool, std::move(job), ApiError(errors::chunk_task_failed));
  auto outcome = co_await std::move(writing);
  if (!outcome) co_return std::unexpected(outcome.error());
  if (*outcome == ChunkWriteOutcome::cancelled) co_return std::unexpected(errors::upload_cancelled);
  if (*outcome == ChunkWriteOutcome::failed) co_return std::unexpected(errors::partial_write_failed);
  auto committing = commit_chunk(task);
  auto committed = co_await std::move(committing);
  co_return committed;
}

asio::awaitable<ChunkResult> run_chunk_write(ChunkTask task) {
  auto result = co_await write_in_task(task);
  task.permit.reset();
  task.permits.reset();
  task.reservation.reset();
  co_return result;
}

asio::awaitable<std::expected<ChunkPlan, ApiError>> check_record(const UploadRecordHandle& record,
                                                                 std::uint64_t offset, std::uint64_t length) {
  auto guard = co_await record->lock.lock();
  co_return plan_chunk(record->data, offset, length);
}

}  // namespace

asio::awaitable<ChunkResult> upload_chunk(UploadContext context, service::SessionRecord session,
                                          asio::ip::address peer, ChunkRequest request) {
  if (request.body.empty()) co_return std::unexpected(errors::empty_chunk);
  if (request.body.size() > upload_limits::chunk_size) co_return std::unexpected(errors::chunk_too_large);
  if (!request.offset) co_return std::unexpected(errors::offset_missing);
  auto& service = *context.service;

  auto lookup = find_owned_upload(service, request.upload_id, session.id);
  auto owned = co_await std::move(lookup);
  if (!owned) co_return std::unexpected(owned.error());
  auto valid = co_await context.session_still_valid(session);
  if (!valid) co_return std::unexpected(valid.error());

  const auto length = static_cast<std::uint64_t>(request.body.size());
  auto checking = check_record(*owned, *request.offset, length);
  auto plan = co_await std::move(checking);
  if (!plan) co_return std::unexpected(plan.error());

  auto acquiring = service::acquire_upload_io_permits(service, peer);
  auto permits = co_await std::move(acquiring);
  if (!permits) co_return std::unexpected(errors::upload_io_busy);
  auto reservation = service::inbox_byte_limit_error(context.service, length);
  if (!reservation) co_return std::unexpected(reservation.error());

  ChunkTask task{.context = context,
                 .record = std::move(*owned),
                 .plan = std::move(*plan),
                 .body = std::move(request.body),
                 .reservation = std::move(*reservation),
                 .permits = std::move(permits),
                 .permit = std::move(request.permit)};
  const auto executor = co_await asio::this_coro::executor;
  auto running = run_on_its_own(executor, run_chunk_write(std::move(task)));
  auto outcome = co_await std::move(running);
  if (!outcome) co_return std::unexpected(errors::chunk_task_failed);
  co_return std::move(*outcome);
}

}  // namespace mirn::api
