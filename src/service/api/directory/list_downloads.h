#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "service/api/common/api_error.h"
#include "service/api/common/phone_bodies.h"
#include "service/api/common/request_records.h"
#include "service/api/common/session_routes.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

using ListingRoutes = SessionRoutes;

// One page of a folder of the download share: a new listing (no cursor,
// page 0) opens the folder and creates its cursor; a cursor and a page
// continue it. `query` is the parse result of the request's query string.
[[nodiscard]] boost::asio::awaitable<std::expected<DirectoryPage, ApiError>> list_directory(
    const ListingRoutes& routes, boost::asio::ip::address client, const boost::beast::http::fields& headers,
    std::expected<ListingQuery, ApiError> query);

// GET (and HEAD) /api/v1/downloads: the page as JSON, or the error.
boost::asio::awaitable<service::Reply> list_downloads(const ListingRoutes& routes,
                                                      const service::IncomingRequest& request);

}  // namespace mirn::api
