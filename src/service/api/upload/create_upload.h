#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/api/common/api_error.h"
#include "service/api/common/phone_bodies.h"
#include "service/api/common/request_records.h"
#include "service/api/upload/upload_context.h"

namespace mirn::api {

// Announces a file for the inbox, or resumes the session's incomplete
// upload of the same file, or answers a finished one. `session` is the
// caller's session as the request's session check found it; `peer` the
// connection's address. The file work runs as a task of its own that
// finishes even when nobody waits for its answer any more.
[[nodiscard]] boost::asio::awaitable<std::expected<UploadStatus, ApiError>> create_upload(
    UploadContext context, service::SessionRecord session, boost::asio::ip::address peer, CreateUploadRequest request);

}  // namespace mirn::api
