#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/upload_context.h"

namespace mirn::api {

// Abandons the session's registered upload: it leaves the registry, its
// inbox reservation goes back, its journal entry becomes "cancelled", and
// its partial file is deleted later, once no chunk or finalization of it
// runs. The release runs as one task that cannot be cut half-way, and it
// happens once even when the expiry sweep races it.
[[nodiscard]] boost::asio::awaitable<std::expected<void, ApiError>> cancel_upload(UploadContext context,
                                                                                  service::SessionRecord session,
                                                                                  std::string upload_id);

}  // namespace mirn::api
