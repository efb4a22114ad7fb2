#pragma once

// The place of every lock of a running service in the one lock order
// (async/lock_rank.h): a holder takes only locks further down this list.
// The desktop's own locks come before all of these (100-199): it may hold
// them while it asks the service for something.

#include "async/lock_rank.h"

namespace mirn::service::lock_ranks {

// Asynchronous locks, which may be held across waits.
inline constexpr async::LockRank finalize_gate{200, "finalize_gate"};
inline constexpr async::LockRank upload_record{210, "upload_record"};
inline constexpr async::LockRank uploads{220, "uploads"};
inline constexpr async::LockRank completed_uploads{230, "completed_uploads"};
inline constexpr async::LockRank sessions{240, "sessions"};
inline constexpr async::LockRank cursors{250, "cursors"};
inline constexpr async::LockRank downloads{260, "downloads"};
inline constexpr async::LockRank journal{270, "journal"};
inline constexpr async::LockRank transfer_progress{280, "transfer_progress"};

// Blocking locks, held only for a short copy in or out.
inline constexpr async::LockRank auth_attempts{300, "auth_attempts"};
inline constexpr async::LockRank access_code{310, "access_code"};
inline constexpr async::LockRank inbox_usage{320, "inbox_usage"};
inline constexpr async::LockRank stop_reason{330, "stop_reason"};

}  // namespace mirn::service::lock_ranks
