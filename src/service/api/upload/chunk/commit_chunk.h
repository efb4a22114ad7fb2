#pragma once

// The last step of a chunk, once its bytes are on the disk: the record's
// offset moves on, and the journal hears of it.

#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/chunk/check_chunk.h"
#include "service/api/upload/upload_context.h"

namespace mirn::api {

// After the chunk was written and flushed: advances the record's offset if
// the upload is still this record and still at the chunk's offset, keeps
// the byte reservation, and updates the journal.
[[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, ApiError>> commit_chunk(const UploadContext& context,
                                                                                          CheckedChunk& chunk);

// At the end of the chunk's task, on every path: gives back the chunk
// permit and then the byte reservation (unless kept).
void release_chunk(CheckedChunk& chunk);

}  // namespace mirn::api
