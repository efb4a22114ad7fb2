#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/api/common/api_error.h"
#include "service/api/upload/upload_context.h"

namespace mirn::api {

// Moves a fully transferred upload into the inbox and gives its final file
// name; a repeat from the same address gets the same name. The move runs as
// a task of its own, so a phone that goes away still gets its file.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, ApiError>> complete_upload(
    UploadContext context, service::SessionRecord session, boost::asio::ip::address peer, std::string upload_id);

}  // namespace mirn::api
