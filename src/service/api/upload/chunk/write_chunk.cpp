#include "service/api/upload/chunk_task.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include "async/blocking_call.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/chunk_writer.h"
#include "service/api/upload/run_on_its_own.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using ChunkResult = std::expected<std::uint64_t, ApiError>;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The pieces on their way from the handler to the chunk's task. Only the
// handler sends and closes; only the task receives. One piece waits in the
// channel while the task writes the one before it.
using PieceChannel = asio::experimental::concurrent_channel<void(error_code, std::string)>;

// How a chunk's writing ended before its commit.
enum class StreamEnd {
  written,     // every byte written and flushed
  cancelled,   // the upload was cancelled meanwhile
  failed,      // a folder changed, no space, a write or flush error
  incomplete,  // the body stopped before its last byte
  busy,        // no upload work permits within their bound
  job_failed,  // a blocking job ended abnormally
};

StreamEnd end_of(ChunkWriteOutcome outcome) {
  switch (outcome) {
    case ChunkWriteOutcome::written:
      return StreamEnd::written;
    case ChunkWriteOutcome::cancelled:
      return StreamEnd::cancelled;
    case ChunkWriteOutcome::failed:
      break;
  }
  return StreamEnd::failed;
}

// Everything the chunk's task owns until it ends.
struct StreamTask {
  UploadContext context;
  CheckedChunk chunk;
  std::shared_ptr<PieceChannel> pieces;
  // Where the pieces' memory goes back: the piece buffers, or the chunk
  // buffers for a body read whole.
  std::shared_ptr<ChunkBuffers> returns;
};

using StopOrGo = std::expected<std::optional<ChunkWriteOutcome>, ApiError>;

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
  auto waiting = service::wait_for_upload_io_permits(*task.context.service, task.chunk.client, bound);
  auto permits = co_await std::move(waiting);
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

asio::awaitable<std::optional<StreamEnd>> check_before_first_piece(StreamTask& task) {
  const auto& plan = task.chunk.plan;
  auto waiting = permits_for_disk_work(task, PermitWait::bounded);
  auto permits = co_await std::move(waiting);
  if (!permits) co_return StreamEnd::busy;
  auto job = [folders = upload_folders_of(task.context), file = plan.partial_file, cancel = plan.cancel_flag,
              length = plan.new_offset - plan.offset]() -> StopOrGo {
    return check_before_chunk(folders, *file, length, *cancel);
  };
  auto checking = run_disk_work(task, std::move(permits), std::move(job));
  auto checked = co_await std::move(checking);
  if (!checked) co_return StreamEnd::job_failed;
  if (*checked) co_return end_of(**checked);
  co_return std::nullopt;
}

asio::awaitable<std::optional<StreamEnd>> write_piece(StreamTask& task, std::uint64_t at, std::string piece) {
  const auto& plan = task.chunk.plan;
  auto waiting = permits_for_disk_work(task, PermitWait::bounded);
  auto permits = co_await std::move(waiting);
  if (!permits) {
    task.returns->give_back(std::move(piece));
    co_return StreamEnd::busy;
  }
  auto job = [file = plan.partial_file, cancel = plan.cancel_flag, at, piece = std::move(piece),
              buffers = task.returns]() mutable -> StopOrGo {
    auto stop = write_chunk_piece(*file, at, std::as_bytes(std::span(piece)), *cancel);
    buffers->give_back(std::move(piece));
    return stop;
  };
  auto writing = run_disk_work(task, std::move(permits), std::move(job));
  auto written = co_await std::move(writing);
  if (!written) co_return StreamEnd::job_failed;
  if (*written) co_return end_of(**written);
  co_return std::nullopt;
}

// After the last piece, or after a stop: the flush, or the cut back to
// the chunk's offset, which a failed flush also gets.
asio::awaitable<StreamEnd> finish_pieces(StreamTask& task, std::optional<StreamEnd> stop) {
  const auto& plan = task.chunk.plan;
  auto waiting = permits_for_disk_work(task, PermitWait::until_free);
  auto permits = co_await std::move(waiting);
  auto job = [file = plan.partial_file, cancel = plan.cancel_flag, offset = plan.offset,
              stop]() -> std::expected<StreamEnd, ApiError> {
    if (stop) {
      cut_back_chunk(*file, offset);
      return *stop;
    }
    const auto outcome = flush_chunk(*file, *cancel);
    if (outcome != ChunkWriteOutcome::written) cut_back_chunk(*file, offset);
    return end_of(outcome);
  };
  auto finishing = run_disk_work(task, std::move(permits), std::move(job));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return StreamEnd::job_failed;
  co_return *finished;
}

// Receives every piece of the chunk; after a stop the rest is dropped
// unwritten, so the handler can go on reading the body to its end.
asio::awaitable<StreamEnd> write_pieces(StreamTask& task) {
  const auto& plan = task.chunk.plan;
  const std::uint64_t length = plan.new_offset - plan.offset;
  auto checking = check_before_first_piece(task);
  std::optional<StreamEnd> stop = co_await std::move(checking);
  std::uint64_t received = 0;
  while (received < length) {
    auto receiving = task.pieces->async_receive(as_result);
    auto delivered = co_await std::move(receiving);
    if (std::get<0>(delivered)) {
      stop = StreamEnd::incomplete;
      break;
    }
    std::string piece = std::move(std::get<1>(delivered));
    const std::uint64_t at = plan.offset + received;
    received += piece.size();
    if (received > length) stop = StreamEnd::failed;  // never sent: the body's length is the chunk's
    if (stop) {
      task.returns->give_back(std::move(piece));
      continue;
    }
    auto writing = write_piece(task, at, std::move(piece));
    stop = co_await std::move(writing);
  }
  auto finishing = finish_pieces(task, stop);
  auto end = co_await std::move(finishing);
  co_return end;
}

[[nodiscard]] asio::awaitable<ChunkResult> write_and_commit(StreamTask& task) {
  auto writing = write_pieces(task);
  const StreamEnd end = co_await std::move(writing);
  switch (end) {
    case StreamEnd::written:
      break;
    case StreamEnd::cancelled:
      co_return std::unexpected(errors::upload_cancelled);
    case StreamEnd::failed:
      co_return std::unexpected(errors::partial_write_failed);
    case StreamEnd::incomplete:
      co_return std::unexpected(errors::chunk_body_unreadable);
    case StreamEnd::busy:
      co_return std::unexpected(errors::upload_io_busy);
    case StreamEnd::job_failed:
      co_return std::unexpected(errors::chunk_task_failed);
  }
  auto committing = commit_chunk(task.context, task.chunk);
  auto committed = co_await std::move(committing);
  co_return committed;
}

[[nodiscard]] asio::awaitable<ChunkResult> run_streamed_write(StreamTask task) {
  auto result = co_await write_and_commit(task);
  release_chunk(task.chunk);
  co_return result;
}

// How the handler's sending of a body ended: a read error, or the body's
// own length where it differs from the chunk's (a body without declared
// length), or neither once every byte went to the task.
struct SentBody {
  error_code error;
  std::optional<std::uint64_t> other_length;
};

// Closes the channel when the handler stops before the last piece was
// handed over (a read error, the handler's own cancellation, or a body of
// another length), so that the task cuts the file back instead of waiting.
class PieceSender {
 public:
  PieceSender(std::shared_ptr<PieceChannel> pieces, service::RequestBody& body, std::uint64_t body_limit)
      : pieces_(std::move(pieces)), body_(body), body_limit_(body_limit) {}
  PieceSender(const PieceSender&) = delete;
  PieceSender& operator=(const PieceSender&) = delete;
  ~PieceSender() {
    if (!whole_) pieces_->close();
  }

  // Reads the body piece by piece and hands each over. A body without
  // declared length is looked at past the chunk's last byte before that
  // byte goes, so that only a body of exactly the chunk's length is written.
  asio::awaitable<SentBody> send_body(std::uint64_t length, ChunkBuffers& buffers) {
    const bool declared = body_.declared_length().has_value();
    std::uint64_t sent = 0;
    while (sent < length) {
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(upload_limits::chunk_piece_size, length - sent));
      std::string piece = buffers.take_unfilled(size);
      auto reading = body_.read_piece(std::span(piece.data(), piece.size()), body_limit_);
      const auto read = co_await std::move(reading);
      if (!read) {
        buffers.give_back(std::move(piece));
        co_return SentBody{.error = read.error(), .other_length = std::nullopt};
      }
      if (*read != size) {
        buffers.give_back(std::move(piece));
        if (declared) co_return SentBody{.error = boost::beast::http::error::partial_message, .other_length = {}};
        co_return SentBody{.error = {}, .other_length = sent + *read};
      }
      if (!declared && sent + size == length) {
        auto ending = rest_of_body();
        const auto rest = co_await std::move(ending);
        if (!rest || *rest > 0) buffers.give_back(std::move(piece));
        if (!rest) co_return SentBody{.error = rest.error(), .other_length = std::nullopt};
        if (*rest > 0) co_return SentBody{.error = {}, .other_length = length + *rest};
      }
      auto sending = pieces_->async_send(error_code{}, std::move(piece), as_result);
      const auto handed = co_await std::move(sending);
      if (std::get<0>(handed)) co_return SentBody{.error = std::get<0>(handed), .other_length = std::nullopt};
      sent += size;
    }
    whole_ = true;
    co_return SentBody{};
  }

 private:
  // What follows the chunk's length, read and dropped: nothing for a body
  // of the chunk's length; the router's limit bounds the rest.
  [[nodiscard]] asio::awaitable<std::expected<std::uint64_t, error_code>> rest_of_body() {
    std::array<char, 4096> scratch{};
    std::uint64_t rest = 0;
    for (;;) {
      auto reading = body_.read_piece(std::span(scratch), body_limit_);
      const auto read = co_await std::move(reading);
      if (!read) co_return std::unexpected(read.error());
      if (*read == 0) co_return rest;
      rest += *read;
    }
  }

  std::shared_ptr<PieceChannel> pieces_;
  service::RequestBody& body_;
  std::uint64_t body_limit_;
  bool whole_ = false;
};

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
  auto sending = sender.send_body(length, *buffers);
  const SentBody sent = co_await std::move(sending);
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

asio::awaitable<ChunkResult> upload_chunk(UploadContext context, service::SessionRecord session, asio::ip::address peer,
                                          ChunkRequest request) {
  ChunkAnnouncement announcement{.upload_id = std::move(request.upload_id),
                                 .offset = request.offset,
                                 .length = request.body.size(),
                                 .permit = std::move(request.permit),
                                 .record = std::move(request.record)};
  auto checking = check_chunk(context, std::move(session), peer, std::move(announcement));
  auto checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(checked.error());

  const auto executor = co_await asio::this_coro::executor;
  // The body waits in the channel, which holds one piece, for the task;
  // its memory is freed after the write, not kept as a piece.
  auto pieces = std::make_shared<PieceChannel>(executor, 1);
  if (!pieces->try_send(error_code{}, std::move(request.body))) co_return std::unexpected(errors::chunk_task_failed);
  StreamTask task{.context = std::move(context),
                  .chunk = std::move(*checked),
                  .pieces = std::move(pieces),
                  .returns = std::make_shared<ChunkBuffers>(0, 0)};
  auto running = run_on_its_own(executor, run_streamed_write(std::move(task)));
  auto outcome = co_await std::move(running);
  if (!outcome) co_return std::unexpected(errors::chunk_task_failed);
  co_return std::move(*outcome);
}

asio::awaitable<std::expected<std::uint64_t, error_code>> drop_body(service::RequestBody& body,
                                                                    std::uint64_t body_limit, ChunkBuffers& buffers) {
  std::string piece = buffers.take_unfilled(upload_limits::chunk_piece_size);
  std::uint64_t dropped = 0;
  for (;;) {
    auto reading = body.read_piece(std::span(piece.data(), piece.size()), body_limit);
    const auto read = co_await std::move(reading);
    if (!read) {
      buffers.give_back(std::move(piece));
      co_return std::unexpected(read.error());
    }
    if (*read == 0) break;
    dropped += *read;
  }
  buffers.give_back(std::move(piece));
  co_return dropped;
}

}  // namespace mirn::api
