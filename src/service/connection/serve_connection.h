#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "async/watch.h"
#include "service/connection/limited_connection.h"
#include "service/exchange/connection_security.h"
#include "service/exchange/http_exchange.h"

namespace mirn::service {

// Serves HTTP/1.0 and HTTP/1.1 with keep-alive on one connection until the
// peer or a reply closes it, a deadline or a malformed request ends it, or
// `shutdown` turns true (or loses its sender): then a connection between
// requests closes at once, and one in the middle of a request finishes that
// request and closes. A request header must be complete within
// kRequestHeaderTimeout: for the connection's first request counted from
// the accept, for later ones from their first byte. Ends with success or
// with the error that ended it.
boost::asio::awaitable<boost::system::error_code> serve_connection(LimitedConnection connection,
                                                                   boost::asio::ip::tcp::endpoint peer,
                                                                   RouterHandle router,
                                                                   std::shared_ptr<ConnectionSecurity> security,
                                                                   async::WatchReceiver<bool> shutdown);

}  // namespace mirn::service
