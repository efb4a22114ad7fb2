#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/state/service_state.h"
#include "service/state/upload_permits.h"

namespace mirn::api {

// The upload registry's part of a chunk request's admission, taken before
// its body is read so that at most 8 chunk bodies are buffered at once: the
// upload is registered and not removed (UPLOAD_NOT_FOUND), belongs to the
// session (UPLOAD_OWNER_MISMATCH), is not being finalized
// (UPLOAD_FINALIZING), and both chunk permits are free (UPLOAD_CHUNK_BUSY
// naming the refusing limit). `upload_id` is the path segment as sent.
boost::asio::awaitable<std::expected<service::UploadChunkPermit, ApiError>> admit_upload_chunk(
    service::ServiceState& service, std::string upload_id, std::string session_id);

}  // namespace mirn::api
