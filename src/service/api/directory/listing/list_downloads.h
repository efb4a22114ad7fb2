#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "service/api/common/api_error.h"
#include "service/api/common/request_records.h"
#include "service/api/directory/directory_entry.h"
#include "service/http_exchange.h"
#include "service/state/service_state.h"

namespace mirn::api {

// What the listing route needs of the router and the service: the session
// check of the cookie for the client address (listing needs no CSRF
// header), the re-check before the reply, the state and the pool.
struct ListingRoutes {
  using RequireSession = std::function<boost::asio::awaitable<std::expected<service::SessionRecord, ApiError>>(
      const boost::beast::http::fields& headers, boost::asio::ip::address client)>;
  using SessionStillValid =
      std::function<boost::asio::awaitable<std::expected<void, ApiError>>(const service::SessionRecord& session)>;

  std::shared_ptr<service::ServiceState> service;
  boost::asio::any_io_executor blocking_pool;
  RequireSession require_session;
  SessionStillValid session_still_valid;
};

// One page of a folder of the download share: a new listing (no cursor,
// page 0) opens the folder and creates its cursor; a cursor and a page
// continue it. `query` is the parse result of the request's query string.
boost::asio::awaitable<std::expected<DirectoryPage, ApiError>> list_directory(
    const ListingRoutes& routes, boost::asio::ip::address client, const boost::beast::http::fields& headers,
    std::expected<ListingQuery, ApiError> query);

// GET (and HEAD) /api/v1/downloads: the page as JSON, or the error.
boost::asio::awaitable<service::Reply> list_downloads(const ListingRoutes& routes,
                                                      const service::IncomingRequest& request);

}  // namespace mirn::api
