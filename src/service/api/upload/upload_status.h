#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/api/common/phone_bodies.h"
#include "service/api/upload/upload_context.h"

namespace mirn::api {

// The status of a finished upload: every byte in the inbox.
[[nodiscard]] UploadStatus completed_upload_status(const service::CompletedUpload& completed,
                                                   const service::ServiceState& service);

// How many bytes of an upload the service holds: a finished upload of the
// caller's address answers with all of them, else the session's registered
// upload with its offset. Changes nothing. `upload_id` is the decoded path
// segment, used as it is.
[[nodiscard]] boost::asio::awaitable<std::expected<UploadStatus, ApiError>> get_upload_status(
    UploadContext context, service::SessionRecord session, std::string upload_id);

}  // namespace mirn::api
