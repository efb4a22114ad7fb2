#pragma once

// A chunk whose body is in memory already, for the handler cases that are
// about the checks, the task and the commit, not about reading a body: it
// passes the same checks and the same task as a chunk written while it
// arrives, its body the one piece.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/find_owned_upload.h"
#include "service/api/upload/upload_context.h"
#include "service/state/session_record.h"
#include "service/state/upload_permits.h"

namespace mirn::api {

struct ChunkRequest {
  std::string upload_id;                // the path segment, decoded
  std::optional<std::uint64_t> offset;  // the parsed "upload-offset" header
  std::string body;
  service::UploadChunkPermit permit;  // taken by the request guard
  UploadRecordHandle record;          // found, owned, by the request guard
};

// Checks the chunk (check_chunk, the session re-check included) and adds
// it at exactly the upload's offset through the chunk's task; gives the new
// offset. Once checked, the chunk is written and committed even when nobody
// waits any more.
[[nodiscard]] boost::asio::awaitable<std::expected<std::uint64_t, ApiError>> upload_chunk_in_memory(
    UploadContext context, service::SessionRecord session, boost::asio::ip::address peer, ChunkRequest request);

}  // namespace mirn::api
