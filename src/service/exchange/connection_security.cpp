#include "service/exchange/connection_security.h"

#include <system_error>
#include <utility>

#include "common/fatal.h"

namespace mirn::service {
namespace {

std::unique_lock<std::mutex> lock_slot(std::mutex& mutex) noexcept {
  try {
    return std::unique_lock{mutex};
  } catch (const std::system_error&) {
    fatal("connection security lock poisoned");
  }
}

}  // namespace

ConnectionSecurity::ConnectionSecurity(std::string client_key,
                                       std::shared_ptr<async::Semaphore> authenticated_connections,
                                       async::Permit unauthenticated_permit)
    : client_key_(std::move(client_key)),
      authenticated_connections_(std::move(authenticated_connections)),
      unauthenticated_permit_(std::move(unauthenticated_permit)) {}

bool mark_connection_authenticated(ConnectionSecurity& security) {
  if (security.is_authenticated()) return true;
  auto authenticated_slot = lock_slot(security.authenticated_slot_mutex_);
  if (security.authenticated_permit_) return true;
  auto permit = security.authenticated_connections_->try_acquire();
  if (!permit) return false;
  security.authenticated_permit_ = std::move(permit);
  security.authenticated_.store(true, std::memory_order_release);
  auto unauthenticated_slot = lock_slot(security.unauthenticated_slot_mutex_);
  security.unauthenticated_permit_.reset();
  return true;
}

}  // namespace mirn::service
