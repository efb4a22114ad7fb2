#pragma once

// The start of one transfer service: its listener on exactly the adapter's
// address, its connection limits, its ServiceState, its router and its run
// loop. The desktop's start and the test server both start the service here.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "domain/settings/effective_settings.h"
#include "domain/shares/share_policy.h"
#include "network/network_adapter.h"
#include "service/run_loop/service_run_options.h"
#include "service/running_service.h"
#include "service/runtime.h"
#include "service/state/service_observer.h"

namespace mirn::service {

struct TransferServiceStart {
  std::shared_ptr<ServiceObserver> observer;  // none: nothing is reported
  settings::EffectiveSettings settings;
  network::NetworkAdapter adapter;
  shares::CheckedShares shares;  // canonical folders, as the share check gave them
  std::shared_ptr<const Clock> clock;
  ServiceRunOptions run_options;
};

enum class StartFailure { listener, service_state };

struct StartError {
  StartFailure step;
  std::string cause;  // for logs and tests; never shown to the user
};

// Binds the listener (a port of 0 picks a free one, which the service then
// uses as its own port), creates the connection limits (96 in all, 12 per
// client, 24 not logged in), creates the ServiceState in the blocking pool,
// builds the router and spawns the run loop on the runtime.
// The run loop and the listener live on `executor`, file work on
// `blocking_pool`.
[[nodiscard]] boost::asio::awaitable<std::expected<RunningService, StartError>> start_transfer_service(
    boost::asio::any_io_executor executor, boost::asio::any_io_executor blocking_pool, TransferServiceStart start);

[[nodiscard]] boost::asio::awaitable<std::expected<RunningService, StartError>> start_transfer_service(
    Runtime& runtime, TransferServiceStart start);

}  // namespace mirn::service
