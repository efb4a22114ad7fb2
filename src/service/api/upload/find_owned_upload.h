#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/state/service_state.h"

namespace mirn::api {

using UploadRecordHandle = std::shared_ptr<service::UploadRecord>;

// The registered upload `upload_id` (byte-exact) of session `session_id`:
// UPLOAD_NOT_FOUND when unknown or removed, UPLOAD_OWNER_MISMATCH for
// another session's upload. The registry is unlocked before the record is
// locked; callers lock the record again for their own decisions.
boost::asio::awaitable<std::expected<UploadRecordHandle, ApiError>> find_owned_upload(service::ServiceState& service,
                                                                                     std::string upload_id,
                                                                                     std::string session_id);

// The registry's entry for `upload_id`, or none.
boost::asio::awaitable<UploadRecordHandle> registered_upload(service::ServiceState& service, std::string upload_id);

}  // namespace mirn::api
