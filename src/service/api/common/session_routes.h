#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>

#include "service/api/common/api_error.h"
#include "service/state/service_state.h"

namespace mirn::api {

// What a route that reads the download share needs of the router and the
// service: the session check of the cookie for the client address (reading
// needs no CSRF header), the re-check before a step commits, the state and
// the pool.
struct SessionRoutes {
  using RequireSession = std::function<boost::asio::awaitable<std::expected<service::SessionRecord, ApiError>>(
      const boost::beast::http::fields& headers, boost::asio::ip::address client)>;
  using SessionStillValid =
      std::function<boost::asio::awaitable<std::expected<void, ApiError>>(const service::SessionRecord& session)>;

  std::shared_ptr<service::ServiceState> service;
  boost::asio::any_io_executor blocking_pool;
  RequireSession require_session;
  SessionStillValid session_still_valid;
};

}  // namespace mirn::api
