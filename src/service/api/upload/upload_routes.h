#pragma once

// The HTTP side of the upload routes: reading the request in the order the
// routes judge it, the session check, and the replies.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "service/api/common/api_error.h"
#include "service/api/common/csrf_check.h"
#include "service/api/upload/upload_context.h"
#include "service/exchange/http_exchange.h"
#include "service/state/upload_permits.h"

namespace mirn::api {

// Who is calling: the phone API's session check of the cookie for this
// client address, with the CSRF header when the check asks for it.
using SessionRequirement = std::function<boost::asio::awaitable<std::expected<service::SessionRecord, ApiError>>(
    const boost::beast::http::fields& headers, boost::asio::ip::address client, CsrfCheck csrf)>;

struct UploadRoutes {
  UploadContext context;
  SessionRequirement require_session;
};

// POST /api/v1/uploads
boost::asio::awaitable<service::Reply> create_upload_route(const UploadRoutes& routes,
                                                           const service::IncomingRequest& request,
                                                           std::uint64_t body_limit);
// GET and HEAD /api/v1/uploads/{id}
boost::asio::awaitable<service::Reply> upload_status_route(const UploadRoutes& routes,
                                                           const service::IncomingRequest& request,
                                                           std::string_view raw_id);
// DELETE /api/v1/uploads/{id}
boost::asio::awaitable<service::Reply> cancel_upload_route(const UploadRoutes& routes,
                                                           const service::IncomingRequest& request,
                                                           std::string_view raw_id);
// POST /api/v1/uploads/{id}/complete
boost::asio::awaitable<service::Reply> complete_upload_route(const UploadRoutes& routes,
                                                             const service::IncomingRequest& request,
                                                             std::string_view raw_id);

// The {id} segment with its percent escapes resolved; none when an escape
// is broken or the bytes are not UTF-8.
std::optional<std::string> decode_upload_id(std::string_view raw_id);

}  // namespace mirn::api
