#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/find_owned_upload.h"
#include "service/api/upload/upload_context.h"
#include "service/state/upload_permits.h"

namespace mirn::api {

struct ChunkRequest {
  std::string upload_id;                // the path segment
  std::optional<std::uint64_t> offset;  // the parsed "upload-offset" header
  std::string body;
  service::UploadChunkPermit permit;    // taken by the request guard
  UploadRecordHandle record;            // found, owned, by the request guard
};

// Adds one chunk at exactly the upload's offset and gives the new offset.
// Every chunk but the last holds exactly 8 MiB. The write runs as a task
// of its own that commits the chunk even when nobody waits any more.
boost::asio::awaitable<std::expected<std::uint64_t, ApiError>> upload_chunk(UploadContext context,
                                                                           service::SessionRecord session,
                                                                           boost::asio::ip::address peer,
                                                                           ChunkRequest request);

}  // namespace mirn::api
