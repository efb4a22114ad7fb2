#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace mirn::service {

struct ServiceState;

// Removes the sessions expired now; after the session lock is released,
// ends their downloads, uploads and cursors (one session after another) and
// reports their end once, with all their ids.
boost::asio::awaitable<void> sweep_expired_sessions(ServiceState& service, boost::asio::any_io_executor blocking_pool);

// Drops the directory cursors idle for 120 s or more.
boost::asio::awaitable<void> sweep_idle_cursors(ServiceState& service);

// The tick's sweeps in their order: sessions, stale uploads, cursors.
boost::asio::awaitable<void> sweep_service(ServiceState& service, boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::service
