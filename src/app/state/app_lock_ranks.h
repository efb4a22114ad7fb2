#pragma once

// The place of every lock of the desktop state in the one lock order
// (async/lock_rank.h): a holder takes only locks further down this list.
// All of them come before the running service's own locks (200 and up),
// which a holder of `main` may take through the service's operations.

#include "async/lock_rank.h"

namespace mirn::app::lock_ranks {

inline constexpr async::LockRank lifecycle{100, "lifecycle"};
inline constexpr async::LockRank main{110, "main"};
inline constexpr async::LockRank firewall_operation{120, "firewall_operation"};
inline constexpr async::LockRank network_refresh{130, "network_refresh"};

// Blocking, only for a copy in or out.
inline constexpr async::LockRank firewall_cache{150, "firewall_cache"};
inline constexpr async::LockRank network_cache{160, "network_cache"};
inline constexpr async::LockRank pending_network_approval{170, "pending_network_approval"};
inline constexpr async::LockRank pending_broad_share_approval{180, "pending_broad_share_approval"};
inline constexpr async::LockRank last_service_status{190, "last_service_status"};
inline constexpr async::LockRank firewall_child{195, "firewall_child"};

}  // namespace mirn::app::lock_ranks
