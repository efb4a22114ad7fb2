#pragma once

// The one long-lived state of the desktop program. Its locks are taken in
// the order of app_lock_ranks.h; the blocking ones are never held across a
// wait. The flags need no lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/desktop_shell.h"
#include "app/state/app_lock_ranks.h"
#include "app/state/desktop_system.h"
#include "app/state/pending_approvals.h"
#include "async/guarded.h"
#include "common/clock.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/settings_file.h"
#include "network/firewall_status.h"
#include "network/network_adapter.h"
#include "service/run_loop/service_run_options.h"
#include "service/running_service.h"
#include "service/state/service_state.h"
#include "service/state/stop_reason.h"

namespace mirn::app {

inline constexpr std::uint16_t kFallbackCheckPort = 8765;

struct MainState {
  settings::AppSettings settings;
  std::optional<service::RunningService> running;
  std::optional<settings::ConfigurationWarning> configuration_warning;
  // Why the last service ended by itself; cleared by a successful start.
  std::optional<service::StopReason> last_stop_reason;
};

struct FirewallCache {
  network::FirewallStatus status;
  std::optional<MonotonicTime> checked_at;
  std::uint16_t port = kFallbackCheckPort;
};

struct NetworkCache {
  std::vector<network::NetworkAdapter> adapters;
  std::optional<MonotonicTime> listed_at;
};

// How long a stop waits for the run loop: to end after the shutdown signal,
// then to end after the cancellation that follows.
struct RunLoopStopWaits {
  std::chrono::steady_clock::duration after_signal = std::chrono::seconds{4};
  std::chrono::steady_clock::duration after_cancel = std::chrono::seconds{1};
};

// What AppState works with besides its data: the shell, the runtime's two
// executors, the clock, the system facilities, the stop's waits and the
// timing of the run loop of each service a start makes.
struct AppContext {
  std::shared_ptr<DesktopShell> shell;
  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor blocking_pool;
  std::shared_ptr<const Clock> clock;
  DesktopSystem system;
  RunLoopStopWaits stop_waits;
  service::ServiceLoopTiming service_timing{};
};

class AppState {
 public:
  AppState(AppContext context, std::filesystem::path settings_path, settings::LoadedSettings loaded,
           std::uint16_t check_port);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path settings_path;
  async::AsyncGuarded<MainState> main;
  // Serialises start, stop, the status read, the settings commands and the
  // firewall configuration.
  async::RankedMutex lifecycle{lock_ranks::lifecycle};
  async::BlockingGuarded<FirewallCache> firewall_cache;
  async::BlockingGuarded<NetworkCache> network_cache{lock_ranks::network_cache};
  async::RankedMutex firewall_operation{lock_ranks::firewall_operation};
  async::RankedMutex network_refresh{lock_ranks::network_refresh};
  async::BlockingGuarded<std::optional<PendingNetworkApproval>> pending_network_approval{
      lock_ranks::pending_network_approval};
  async::BlockingGuarded<std::optional<PendingBroadShareApproval>> pending_broad_share_approval{
      lock_ranks::pending_broad_share_approval};
  // The status the last full status read gave: the answer of a read that
  // finds the lifecycle lock held for long (a firewall configuration waits
  // for its child).
  async::BlockingGuarded<service::ServiceStatus> last_service_status{lock_ranks::last_service_status};
  // Set while a firewall configuration waits for its elevated child: a
  // stop request ends the child.
  async::BlockingGuarded<std::optional<std::stop_source>> firewall_child{lock_ranks::firewall_child};
  // Read by the window and tray handlers without waiting.
  std::atomic<bool> service_running{false};
  std::atomic<bool> unsaved_changes{false};

  const std::shared_ptr<DesktopShell>& shell() const noexcept { return context_.shell; }
  const boost::asio::any_io_executor& executor() const noexcept { return context_.executor; }
  const boost::asio::any_io_executor& blocking_pool() const noexcept { return context_.blocking_pool; }
  const std::shared_ptr<const Clock>& clock() const noexcept { return context_.clock; }
  const RunLoopStopWaits& stop_waits() const noexcept { return context_.stop_waits; }
  const service::ServiceLoopTiming& service_timing() const noexcept { return context_.service_timing; }
  const DesktopSystem& system() const noexcept { return context_.system; }

 private:
  const AppContext context_;
};

// The state right after start-up: the loaded settings and warning, no
// service, empty caches; the firewall cache is for the active profile's
// port (8765 when the profile does not resolve). Never fails.
std::shared_ptr<AppState> new_app_state(AppContext context, std::filesystem::path settings_path,
                                        settings::LoadedSettings loaded);

}  // namespace mirn::app
