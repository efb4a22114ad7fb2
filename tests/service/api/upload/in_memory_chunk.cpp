#include "service/api/upload/in_memory_chunk.h"

#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "service/api/common/error_catalogue.h"
#include "service/api/common/run_on_its_own.h"
#include "service/api/upload/chunk/check_chunk.h"
#include "service/api/upload/chunk/piece_channel.h"
#include "service/api/upload/chunk/write_pieces.h"

namespace mirn::api {

boost::asio::awaitable<std::expected<std::uint64_t, ApiError>> upload_chunk_in_memory(UploadContext context,
                                                                                      service::SessionRecord session,
                                                                                      boost::asio::ip::address peer,
                                                                                      ChunkRequest request) {
  ChunkAnnouncement announcement{.upload_id = std::move(request.upload_id),
                                 .offset = request.offset,
                                 .length = request.body.size(),
                                 .permit = std::move(request.permit),
                                 .record = std::move(request.record)};
  auto checked = co_await check_chunk(context, std::move(session), peer, std::move(announcement));
  if (!checked) co_return std::unexpected(checked.error());

  const auto executor = co_await boost::asio::this_coro::executor;
  // The body waits in the channel, which holds one piece, for the task;
  // its memory is freed after the write, not kept as a piece.
  auto pieces = std::make_shared<PieceChannel>(executor, 1);
  if (!pieces->try_send(boost::system::error_code{}, std::move(request.body))) {
    co_return std::unexpected(errors::chunk_task_failed);
  }
  StreamTask task{.context = std::move(context),
                  .chunk = std::move(*checked),
                  .pieces = std::move(pieces),
                  .returns = std::make_shared<ChunkBuffers>(0, 0)};
  auto outcome = co_await run_on_its_own(executor, run_streamed_write(std::move(task)));
  if (!outcome) co_return std::unexpected(errors::chunk_task_failed);
  co_return std::move(*outcome);
}

}  // namespace mirn::api
