#pragma once

#include <cstdint>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "service/state/upload_record.h"

namespace mirn::service {

struct ServiceState;

inline constexpr std::uint64_t kUploadStallSeconds = 1'800;
inline constexpr std::uint64_t kUploadLifetimeSeconds = 86'400;

// No progress for 1,800 whole seconds, or 86,400 whole seconds since it was
// created, on the monotonic clock.
bool upload_is_stale(const UploadRecordData& upload, MonotonicTime now) noexcept;

// The tick's expiry of stale incomplete uploads, under the finalize gate;
// one whose completion is under way is left alone. Each is marked removed and cancelled, leaves the registry, gives
// back its inbox reservation and ends as "expired" in the journal with the bytes received; its partial file is
// discarded on a task of its own (file work on `blocking_pool`), which nobody waits for.
boost::asio::awaitable<void> expire_stale_uploads(ServiceState& service, boost::asio::any_io_executor blocking_pool);

}  // namespace mirn::service
