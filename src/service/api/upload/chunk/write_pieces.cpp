#include "service/api/upload/chunk/write_pieces.h"

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/blocking_call.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/chunk/commit_chunk.h"
#include "service/api/upload/chunk/disk_steps.h"
#include "service/api/upload/chunk/piece_channel.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using ChunkResult = std::expected<std::uint64_t, ApiError>;

constexpr auto kAsResult = asio::as_tuple(asio::use_awaitable);

// The blocking steps went on, or why the chunk stopped: the refusal its
// phone then hears.
using WriteStep = std::expected<void, ApiError>;

WriteStep step_of(ChunkWriteOutcome outcome) {
  switch (outcome) {
    case ChunkWriteOutcome::written:
      return {};
    case ChunkWriteOutcome::cancelled:
      return std::unexpected(ApiError(errors::upload_cancelled));
    case ChunkWriteOutcome::failed:
      break;
  }
  return std::unexpected(ApiError(errors::partial_write_failed));
}

WriteStep step_of(std::optional<ChunkWriteOutcome> stop) { return stop ? step_of(*stop) : WriteStep{}; }

// The work that begins a chunk or writes a piece gives up when the upload
// work permits stay taken for their bound; the work that ends a chunk (its
// flush, or its cut back) waits until it has them, as a partial file's
// discard does, since a chunk must never be left half-way.
enum class PermitWait { bounded, until_free };

// The upload work permits of the chunk's client for one blocking job,
// which gives them back as soon as its disk work is done; never held while
// the chunk waits for its next bytes. None when the bound passed first, or
// when the limits closed (the service stops): ending work then runs
// without them.
[[nodiscard]] asio::awaitable<std::optional<service::UploadIoPermits>> permits_for_disk_work(StreamTask& task,
                                                                                             PermitWait wait) {
  const auto bound = wait == PermitWait::bounded ? upload_limits::upload_io_wait_limit
                                                 : std::optional<std::chrono::steady_clock::duration>{};
  auto permits = co_await service::wait_for_upload_io_permits(*task.context.service, task.chunk.client, bound);
  co_return permits;
}

// Runs `job` in the blocking pool with the permits; the job owns them,
// so they return when it ends, even if nobody waits for it any more.
template <class Job>
[[nodiscard]] auto run_disk_work(StreamTask& task, std::optional<service::UploadIoPermits> permits, Job job) {
  auto work = [job = std::move(job), permits = std::move(permits)]() mutable {
    auto result = job();
    permits.reset();
    return result;
  };
  return async::run_blocking(task.context.blocking_pool, std::move(work), ApiError(errors::chunk_task_failed));
}

asio::awaitable<WriteStep> check_before_first_piece(StreamTask& task) {
  const auto& plan = task.chunk.plan;
  auto permits = co_await permits_for_disk_work(task, PermitWait::bounded);
  if (!permits) co_return std::unexpected(ApiError(errors::upload_io_busy));
  auto job = [folders = upload_folders_of(task.context), file = plan.partial_file, cancel = plan.cancel_flag,
              length = plan.new_offset - plan.offset]() -> WriteStep {
    return step_of(check_before_chunk(folders, *file, length, *cancel));
  };
  auto checked = co_await run_disk_work(task, std::move(permits), std::move(job));
  co_return checked;
}

asio::awaitable<WriteStep> write_piece(StreamTask& task, std::uint64_t at, std::string piece) {
  const auto& plan = task.chunk.plan;
  auto permits = co_await permits_for_disk_work(task, PermitWait::bounded);
  if (!permits) {
    task.returns->give_back(std::move(piece));
    co_return std::unexpected(ApiError(errors::upload_io_busy));
  }
  auto job = [file = plan.partial_file, cancel = plan.cancel_flag, at, piece = std::move(piece),
              buffers = task.returns]() mutable -> WriteStep {
    auto stop = write_chunk_piece(*file, at, std::as_bytes(std::span(piece)), *cancel);
    buffers->give_back(std::move(piece));
    return step_of(stop);
  };
  auto written = co_await run_disk_work(task, std::move(permits), std::move(job));
  co_return written;
}

// After the last piece, or after a stop: the flush, or the cut back to
// the chunk's offset, which a failed flush also gets.
asio::awaitable<WriteStep> finish_pieces(StreamTask& task, WriteStep going) {
  const auto& plan = task.chunk.plan;
  auto permits = co_await permits_for_disk_work(task, PermitWait::until_free);
  auto job = [file = plan.partial_file, cancel = plan.cancel_flag, offset = plan.offset,
              going = std::move(going)]() -> WriteStep {
    if (!going) {
      cut_back_chunk(*file, offset);
      return going;
    }
    const auto outcome = flush_chunk(*file, *cancel);
    if (outcome != ChunkWriteOutcome::written) cut_back_chunk(*file, offset);
    return step_of(outcome);
  };
  auto finished = co_await run_disk_work(task, std::move(permits), std::move(job));
  co_return finished;
}

// Receives every piece of the chunk; after a stop the rest is dropped
// unwritten, so the handler can go on reading the body to its end.
asio::awaitable<WriteStep> write_pieces(StreamTask& task) {
  const auto& plan = task.chunk.plan;
  const std::uint64_t length = plan.new_offset - plan.offset;
  WriteStep going = co_await check_before_first_piece(task);
  std::uint64_t received = 0;
  while (received < length) {
    auto delivered = co_await task.pieces->async_receive(kAsResult);
    if (std::get<0>(delivered)) {
      going = std::unexpected(ApiError(errors::chunk_body_unreadable));  // the body stopped before its last byte
      break;
    }
    std::string piece = std::move(std::get<1>(delivered));
    const std::uint64_t at = plan.offset + received;
    received += piece.size();
    // Never sent: the body's length is the chunk's.
    if (received > length) going = std::unexpected(ApiError(errors::partial_write_failed));
    if (!going) {
      task.returns->give_back(std::move(piece));
      continue;
    }
    going = co_await write_piece(task, at, std::move(piece));
  }
  auto end = co_await finish_pieces(task, std::move(going));
  co_return end;
}

[[nodiscard]] asio::awaitable<ChunkResult> write_and_commit(StreamTask& task) {
  auto written = co_await write_pieces(task);
  if (!written) co_return std::unexpected(std::move(written.error()));
  auto committed = co_await commit_chunk(task.context, task.chunk);
  co_return committed;
}

}  // namespace

asio::awaitable<ChunkResult> run_streamed_write(StreamTask task) {
  auto result = co_await write_and_commit(task);
  release_chunk(task.chunk);
  co_return result;
}

}  // namespace mirn::api
