#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "service/api/common/api_error.h"
#include "service/http_exchange.h"
#include "service/state/service_state.h"

namespace mirn::api {

// What the download routes need of the router and the service: the session
// check of the cookie for the client address (downloads need no CSRF
// header), the re-check before a step commits, the state and the pool.
struct DownloadRoutes {
  using RequireSession = std::function<boost::asio::awaitable<std::expected<service::SessionRecord, ApiError>>(
      const boost::beast::http::fields& headers, boost::asio::ip::address client)>;
  using SessionStillValid =
      std::function<boost::asio::awaitable<std::expected<void, ApiError>>(const service::SessionRecord& session)>;

  std::shared_ptr<service::ServiceState> service;
  boost::asio::any_io_executor blocking_pool;
  RequireSession require_session;
  SessionStillValid session_still_valid;
};

// GET /api/v1/download?path=...: the file or one byte span of it, streamed
// under a download lease and recorded in the transfer journal.
boost::asio::awaitable<service::Reply> download_file(const DownloadRoutes& routes,
                                                     const service::IncomingRequest& request);

// HEAD /api/v1/download?path=...: the status and headers GET would give,
// without a body, a download permit, a lease or a journal record.
boost::asio::awaitable<service::Reply> head_download(const DownloadRoutes& routes,
                                                     const service::IncomingRequest& request);

}  // namespace mirn::api
