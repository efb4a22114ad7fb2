#include "service/api/upload/chunk/write_chunk.h"

#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "service/api/common/error_catalogue.h"
#include "service/api/common/run_on_its_own.h"
#include "service/api/upload/chunk/piece_channel.h"
#include "service/api/upload/chunk/read_body.h"
#include "service/api/upload/chunk/write_pieces.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;

}  // namespace

asio::awaitable<StreamedChunkOutcome> upload_streamed_chunk(UploadContext context, CheckedChunk chunk,
                                                            service::RequestBody& body, std::uint64_t body_limit) {
  const std::uint64_t length = chunk.plan.new_offset - chunk.plan.offset;
  const auto executor = co_await asio::this_coro::executor;
  auto pieces = std::make_shared<PieceChannel>(executor, 1);
  auto buffers = context.piece_buffers;
  PieceSender sender{pieces, body, body_limit};
  StreamTask task{.context = std::move(context), .chunk = std::move(chunk), .pieces = pieces, .returns = buffers};
  auto receiver = start_on_its_own(executor, run_streamed_write(std::move(task)));
  const SentBody sent = co_await sender.send_body(length, *buffers);
  // A stopped body ends the task's wait for pieces; its cut back is awaited
  // too, so that the chunk's gate is free again when the phone hears back.
  const bool stopped = sent.error || sent.other_length;
  if (stopped) pieces->close();
  auto result = co_await receiver.receive();
  if (stopped) {
    co_return StreamedChunkOutcome{.body_error = sent.error,
                                   .other_length = sent.other_length,
                                   .written = std::unexpected(errors::chunk_body_unreadable)};
  }
  if (!result) {
    co_return StreamedChunkOutcome{
        .body_error = {}, .other_length = std::nullopt, .written = std::unexpected(errors::chunk_task_failed)};
  }
  co_return StreamedChunkOutcome{.body_error = {}, .other_length = std::nullopt, .written = std::move(*result)};
}

}  // namespace mirn::api
