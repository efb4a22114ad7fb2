#pragma once

// The records of the session store. The store's operations live with the
// session bookkeeping; ServiceState only holds the map.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/clock.h"

namespace mirn::service {

// One logged-in phone.
struct SessionRecord {
  std::string id;     // UUID v4, the session's name towards the window
  std::string token;  // cookie value, the map key
  std::string csrf_token;
  std::string client_name;
  std::string created_at;        // RFC 3339
  std::string last_activity_at;  // RFC 3339
  std::optional<std::string> device_name;
  MonotonicTime created_instant;
  MonotonicTime last_activity_instant;
  boost::asio::ip::address client_address;
};

// The window's form of a session.
struct SessionView {
  std::string id;
  std::string address;
  std::optional<std::string> device_name;
  std::string client_name;
  std::string created_at;
  std::string last_activity;

  bool operator==(const SessionView&) const = default;
};

// Session token -> session.
using SessionMap = std::unordered_map<std::string, SessionRecord>;

inline constexpr std::uint64_t kSessionIdleLimitSeconds = 22'500;
inline constexpr std::uint64_t kSessionAgeLimitSeconds = 86'400;

// Idle for 22,500 whole seconds or more, or 86,400 or more since login.
bool session_expired(const SessionRecord& record, MonotonicTime now) noexcept;

// The window form of a session; the address in its usual text form
// (dotted decimal for IPv4).
SessionView session_view(const SessionRecord& record);

// The views of the sessions not expired at `now`, in the map's order.
std::vector<SessionView> collect_live_sessions(const SessionMap& sessions, MonotonicTime now);

}  // namespace mirn::service
