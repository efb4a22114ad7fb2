#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "app/command_errors/command_error.h"
#include "app/state/app_state.h"

namespace mirn::app {

// What a stop does while transfers run: it is refused (the user confirms
// first) or it ends them with the service.
enum class StopMode { refuse_while_transferring, end_transfers };

// Takes a running service down: refused with ACTIVE_TRANSFERS while
// transfers run under StopMode::refuse_while_transferring; otherwise the record leaves AppState and the
// running flag drops before the shutdown signal goes out, then the run loop
// gets the context's stop waits (4 s, a cancellation and 1 s more), and the
// service's state its final clean-up. Holds the lifecycle lock throughout.
// Never fails once the record is out.
[[nodiscard]] boost::asio::awaitable<std::expected<void, CommandError>> stop_running_service(AppState& state,
                                                                                             StopMode mode);

// The same for a caller that already holds the lifecycle lock.
[[nodiscard]] boost::asio::awaitable<std::expected<void, CommandError>> stop_running_service(
    AppState& state, StopMode mode, const async::RankedGuard& lifecycle);

}  // namespace mirn::app
