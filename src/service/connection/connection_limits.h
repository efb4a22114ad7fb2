#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/permit_map.h"
#include "async/semaphore.h"

namespace mirn::service {

// The connection limits of one service run, used only by its accept path.
struct ConnectionLimits {
  ConnectionLimits(std::size_t total_permits, std::size_t per_address_limit, std::size_t unauthenticated_permits);

  std::shared_ptr<async::Semaphore> total;
  std::shared_ptr<async::Semaphore> unauthenticated;
  // Shared with every ConnectionSecurity of the run.
  std::shared_ptr<async::Semaphore> authenticated;
  // Client key -> weak handle of that key's semaphore.
  async::PermitMap<std::string> per_address;
};

inline constexpr std::size_t kTotalConnections = 96;
inline constexpr std::size_t kConnectionsPerClientKey = 12;
inline constexpr std::size_t kUnauthenticatedConnections = 24;
inline constexpr std::size_t kAuthenticatedConnectionsCap = 64;

std::shared_ptr<ConnectionLimits> create_connection_limits(std::size_t total, std::size_t per_address_limit,
                                                           std::size_t unauthenticated);

// The three permits of an admitted connection.
struct AdmittedConnection {
  async::Permit connection;
  async::Permit unauthenticated;
  async::Permit client_key;
};

// Tries, without waiting for any permit, one permit of every limit. On a
// refusal every permit already taken goes back; nothing is logged.
boost::asio::awaitable<std::optional<AdmittedConnection>> admit_connection(ConnectionLimits& limits,
                                                                           std::string client_key);

}  // namespace mirn::service
