#pragma once

// The two short-lived caches of slow system queries. An entry is fresh for
// 7 whole seconds (7.9 s is, 8.0 s is not); a firewall entry only for the
// port it was checked for. Concurrent refreshes coalesce on the refresh
// locks. A poisoned cache lock only turns its cache off. A firewall refresh
// that finds a firewall configuration under way answers the cached status
// of its port, or not checked when the cache holds another port's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/state/app_state.h"

namespace mirn::app {

inline constexpr std::uint64_t kCacheFreshSeconds = 7;
// How long a refresh waits for another firewall operation before it answers
// the cached status of its port, fresh or not: a configuration holds the
// operation while a person answers the administrator dialog.
inline constexpr std::chrono::milliseconds kFirewallRefreshOperationWait{250};

bool cache_is_fresh(std::optional<MonotonicTime> recorded, MonotonicTime now) noexcept;

boost::asio::awaitable<network::FirewallStatus> refresh_firewall_status(AppState& state, std::uint16_t port);
boost::asio::awaitable<std::vector<network::NetworkAdapter>> refresh_networks(AppState& state);

}  // namespace mirn::app
