#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/semaphore.h"

namespace mirn::service {

// The per-connection record that the connection's stream and every request
// on it share. A connection starts out holding a not-logged-in permit; its
// first request with a valid session trades it for a logged-in permit. The
// change is one-way. Held permits go back when the record ends.
class ConnectionSecurity {
 public:
  ConnectionSecurity(std::string client_key, std::shared_ptr<async::Semaphore> authenticated_connections,
                     async::Permit unauthenticated_permit);

  ConnectionSecurity(const ConnectionSecurity&) = delete;
  ConnectionSecurity& operator=(const ConnectionSecurity&) = delete;

  const std::string& client_key() const noexcept { return client_key_; }

  // Read without a lock; set only after the logged-in permit is stored.
  bool is_authenticated() const noexcept { return authenticated_.load(std::memory_order_acquire); }

 private:
  friend bool mark_connection_authenticated(ConnectionSecurity& security);

  const std::string client_key_;
  const std::shared_ptr<async::Semaphore> authenticated_connections_;
  // Lock order: the logged-in slot, then the not-logged-in slot.
  std::mutex authenticated_slot_mutex_;
  std::optional<async::Permit> authenticated_permit_;
  std::mutex unauthenticated_slot_mutex_;
  std::optional<async::Permit> unauthenticated_permit_;
  std::atomic<bool> authenticated_{false};
};

// Makes the connection count as logged in. False when no logged-in permit is
// free; the connection then stays as it was and a later request may retry.
// Repeated calls take at most one permit.
bool mark_connection_authenticated(ConnectionSecurity& security);

inline bool connection_counts_as_logged_in(const ConnectionSecurity& security) noexcept {
  return security.is_authenticated();
}

}  // namespace mirn::service
