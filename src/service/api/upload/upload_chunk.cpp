#include "service/api/upload/upload_chunk.h"

#include <boost/asio/this_coro.hpp>

#include <span>

#include "async/blocking_call.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/upload/checked_chunk.h"
#include "service/api/upload/chunk_writer.h"
#include "service/api/upload/run_on_its_own.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using ChunkResult = std::expected<std::uint64_t, ApiError>;

// Everything the chunk task owns until it ends.
struct ChunkTask {
  UploadContext context;
  CheckedChunk chunk;
  std::string body;
};

asio::awaitable<ChunkResult> write_in_task(ChunkTask& task) {
  auto job = [folders = upload_folders_of(task.context), plan = task.chunk.plan, body = std::move(task.body),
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
  auto committing = commit_chunk(task.context, task.chunk);
  auto committed = co_await std::move(committing);
  co_return committed;
}

asio::awaitable<ChunkResult> run_chunk_write(ChunkTask task) {
  auto result = co_await write_in_task(task);
  release_chunk(task.chunk);
  co_return result;
}

}  // namespace

asio::awaitable<ChunkResult> upload_chunk(UploadContext context, service::SessionRecord session,
                                          asio::ip::address peer, ChunkRequest request) {
  ChunkAnnouncement announcement{.upload_id = std::move(request.upload_id),
                                 .offset = request.offset,
                                 .length = request.body.size(),
                                 .permit = std::move(request.permit),
                                 .record = std::move(request.record)};
  auto checking = check_chunk(context, std::move(session), peer, std::move(announcement));
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(checked.error());

  ChunkTask task{.context = context, .chunk = std::move(*checked), .body = std::move(request.body)};
  const auto executor = co_await asio::this_coro::executor;
  auto running = run_on_its_own(executor, run_chunk_write(std::move(task)));
  auto outcome = co_await std::move(running);
  if (!outcome) co_return std::unexpected(errors::chunk_task_failed);
  co_return std::move(*outcome);
}

}  // namespace mirn::api
