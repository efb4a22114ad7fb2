#pragma once

// A chunk whose request declares its length is written while it arrives:
// its checks are made before the first body byte, then the body goes into
// the partial file piece by piece as it comes off the socket, and one flush
// follows the last byte. The memory a running chunk holds is its pieces.

#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/checked_chunk.h"
#include "service/api/upload/chunk_buffers.h"
#include "service/api/upload/upload_context.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

struct StreamedChunkOutcome {
  // Set when the body could not be read whole (it ended early, the phone
  // went away, a connection limit cut it): the chunk then left the partial
  // file as it was, and this is the answer, whatever the write found.
  boost::system::error_code body_error;
  // Otherwise the new offset, or why the chunk was not committed.
  std::expected<std::uint64_t, ApiError> written;
};

// Writes `chunk` from `body`, whose declared length is the chunk's. The
// writing runs as a task of its own fed by this handler: once the last
// byte is handed over, the chunk is flushed and committed even when nobody
// waits any more; a stop before that cuts the file back to the chunk's
// offset. A write that stops early still lets the whole body be read, so
// the connection stays usable.
[[nodiscard]] boost::asio::awaitable<StreamedChunkOutcome> upload_streamed_chunk(UploadContext context,
                                                                                CheckedChunk chunk,
                                                                                service::RequestBody& body,
                                                                                std::uint64_t body_limit);

// Reads a body of declared length to its end and drops it, one piece at a
// time, so that a refused chunk leaves the connection usable.
[[nodiscard]] boost::asio::awaitable<std::expected<void, boost::system::error_code>> drop_body(
    service::RequestBody& body, std::uint64_t body_limit, ChunkBuffers& buffers);

}  // namespace mirn::api
