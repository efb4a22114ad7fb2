#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/state/service_state.h"
#include "service/state/session_record.h"
#include "service/state/upload_permits.h"

namespace mirn::api {

// An admitted chunk's upload record and its permit pair.
struct AdmittedUpload {
  std::shared_ptr<service::UploadRecord> record;
  service::UploadChunkPermit permit;
};

// What the request guard found for an admitted upload chunk, handed to
// its handler so that it looks neither the session nor the upload up
// again; empty for every other request.
struct ChunkAdmission {
  std::optional<service::SessionRecord> session;
  std::shared_ptr<service::UploadRecord> record;
  service::UploadChunkPermit permit;
};

// The upload registry's part of a chunk request's admission, taken before
// its body is read so that at most 8 chunk bodies are buffered at once: the
// upload is registered and not removed (UPLOAD_NOT_FOUND), belongs to the
// session (UPLOAD_OWNER_MISMATCH), is not being finalized
// (UPLOAD_FINALIZING), and both chunk permits are free (UPLOAD_CHUNK_BUSY
// naming the refusing limit). `upload_id` is the path segment as sent.
[[nodiscard]] boost::asio::awaitable<std::expected<AdmittedUpload, ApiError>> admit_upload_chunk(
    service::ServiceState& service, std::string upload_id, std::string session_id);

}  // namespace mirn::api
