#pragma once

// The chunk's task: it receives the body's pieces from the channel (the
// handler sends them, read_body.h), writes each into the partial file in
// the blocking pool with the client's upload work permits, flushes after
// the last piece or cuts the file back to the chunk's offset after a stop,
// and then commits the chunk (commit_chunk.h). It runs on its own, so that
// a chunk whose last byte was handed over is written and committed even
// when nobody waits any more.

#include <cstdint>
#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/chunk/check_chunk.h"
#include "service/api/upload/chunk_buffers.h"
#include "service/api/upload/upload_context.h"

namespace mirn::api {

class PieceChannel;

// Everything the chunk's task owns until it ends.
struct StreamTask {
  UploadContext context;
  CheckedChunk chunk;
  std::shared_ptr<PieceChannel> pieces;
  // Where the pieces' memory goes back: the piece buffers, or the chunk
  // buffers for a body read whole.
  std::shared_ptr<ChunkBuffers> returns;
};

// Writes every piece the channel brings, then commits the chunk; gives
// the new offset. Gives back the chunk's permit and byte reservation at
// its end, on every path.
[[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, ApiError>> run_streamed_write(StreamTask task);

}  // namespace mirn::api
