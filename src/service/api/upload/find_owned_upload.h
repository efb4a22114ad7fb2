#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/state/service_state.h"
#include "service/state/upload_registry.h"

namespace mirn::api {

using service::registered_upload;
using UploadRecordHandle = service::UploadRecordHandle;

// UPLOAD_NOT_FOUND or UPLOAD_OWNER_MISMATCH.
ApiError upload_lookup_reply(service::UploadLookupError error);

// The registry's find_owned_upload with its refusal as the phone's error.
[[nodiscard]] boost::asio::awaitable<std::expected<UploadRecordHandle, ApiError>> owned_upload_or_error(
    service::ServiceState& service, std::string upload_id, std::string session_id);

}  // namespace mirn::api
