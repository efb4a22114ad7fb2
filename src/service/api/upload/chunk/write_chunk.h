#pragma once

// The writing of a checked chunk: starts the chunk's task
// (write_pieces.h) and hands it the body. A chunk is written while it
// arrives: its checks are made before the first body byte, then the body
// goes into the file piece by piece as it comes off the socket
// (read_body.h), through the channel to the task (piece_channel.h), and one
// flush follows the last byte. A chunk sent without a length (chunked) is
// checked as the length its upload expects, and its end is confirmed
// before its last piece is handed over. The memory a running chunk holds
// is its pieces.

#include <cstdint>
#include <expected>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/chunk/check_chunk.h"
#include "service/api/upload/upload_context.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

struct StreamedChunkOutcome {
  // Set when the body could not be read whole (it ended early, the phone
  // went away, a connection limit cut it): the chunk then left the partial
  // file as it was, and this is the answer, whatever the write found.
  boost::system::error_code body_error;
  // A body without declared length that ended before, or went on past,
  // the chunk's length: read to its end, and not written; its own length.
  std::optional<std::uint64_t> other_length;
  // Otherwise the new offset, or why the chunk was not committed.
  std::expected<std::uint64_t, ApiError> written;
};

// Writes `chunk` from `body`, whose length is the chunk's or, without a
// declared length, is found at its end. The writing runs as a task of its
// own fed by this handler: once the last byte is handed over, the chunk is
// flushed and committed even when nobody waits any more; a stop before
// that cuts the file back to the chunk's offset. A write that stops early
// still lets the whole body be read, so the connection stays usable.
[[nodiscard]] boost::asio::awaitable<StreamedChunkOutcome> upload_streamed_chunk(UploadContext context,
                                                                                 CheckedChunk chunk,
                                                                                 service::RequestBody& body,
                                                                                 std::uint64_t body_limit);

}  // namespace mirn::api
