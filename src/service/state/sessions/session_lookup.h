#pragma once

// The session lookup of a request: which live session does the cookie's
// token name for this client address?

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "service/state/service_state.h"
#include "service/state/session_record.h"

namespace mirn::service {

// A copy of the session after its refresh, or none: no session for the
// token, an expired one, or another client address. The expiry tests come
// before the address test: an expired session is removed and ended within
// this call (downloads, uploads, cursors, then one remove event), whoever
// presented its token. Only the partial-file discards run on tasks of their
// own, with their file work on `blocking_pool`.
boost::asio::awaitable<std::optional<SessionRecord>> lookup_session(ServiceState& service, std::string token,
                                                                    boost::asio::ip::address client_address,
                                                                    boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::service
