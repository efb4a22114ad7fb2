#include "app/commands/configure_firewall.h"

#include "app/command_errors/command_texts.h"
#include "app/commands/blocking_step.h"
#include "app/commands/desktop_records.h"
#include "domain/settings/effective_settings.h"
#include "domain/settings/settings_texts.h"

namespace mirn::app {
namespace {

constexpr std::uint16_t kLowestServicePort = 1024;

constexpr StepFailure kFirewallTaskFailure{CommandErrorCode::FirewallConfigurationFailed,
                                           texts::kFirewallConfigurationFailed, texts::operations::kFirewallTask};

// The effective port, or why the command must not go on.
[[nodiscard]] boost::asio::awaitable<std::expected<std::uint16_t, CommandError>> port_to_configure(AppState& state) {
  auto main = co_await state.main.lock();
  if (main->running) {
    co_return std::unexpected(
        command_error(CommandErrorCode::ServiceAlreadyRunning, texts::kFirewallNeedsStoppedService));
  }
  auto effective = settings::resolve_active_profile(main->settings);
  if (!effective) co_return std::unexpected(command_error(CommandErrorCode::SettingsInvalid, effective.error()));
  co_return effective->port;
}

void cache_status(AppState& state, const network::FirewallStatus& status, std::uint16_t port) {
  auto cache = state.firewall_cache.lock();
  if (!cache) return;
  (*cache)->status = status;
  (*cache)->checked_at = state.clock()->monotonic_now();
  (*cache)->port = port;
}

// Makes the configuration's child reachable for a quit while the
// configuration waits for it; whatever way the wait ends, the child is
// asked to end with it (a no-op after its end) and the slot is cleared.
class FirewallChildRegistration {
 public:
  explicit FirewallChildRegistration(AppState& state) : state_(state) {
    if (auto slot = state_.firewall_child.lock()) **slot = stop_;
  }
  FirewallChildRegistration(const FirewallChildRegistration&) = delete;
  FirewallChildRegistration& operator=(const FirewallChildRegistration&) = delete;
  ~FirewallChildRegistration() {
    stop_.request_stop();
    if (auto slot = state_.firewall_child.lock()) (*slot)->reset();
  }

  std::stop_token token() const { return stop_.get_token(); }

 private:
  AppState& state_;
  std::stop_source stop_;
};

}  // namespace

bool end_firewall_configuration(AppState& state) {
  auto slot = state.firewall_child.lock();
  if (!slot || !(*slot)->has_value()) return false;
  (*slot)->value().request_stop();
  return true;
}

PreparedCommand prepare_configure_firewall(const std::shared_ptr<AppState>& state, const nlohmann::json&) {
  return CommandTask([state] { return configure_firewall(state); });
}

boost::asio::awaitable<CommandResult> configure_firewall(std::shared_ptr<AppState> state) {
  auto lifecycle = co_await state->lifecycle.lock();
  auto port = co_await port_to_configure(*state);
  if (!port) co_return std::unexpected(std::move(port.error()));
  if (*port < kLowestServicePort) {
    co_return std::unexpected(command_error(CommandErrorCode::SettingsInvalid, settings::texts::kPortOutOfRange));
  }

  auto operation = co_await state->firewall_operation.lock_after(lifecycle);
  FirewallChildRegistration child(*state);
  auto job = [configure = state->system().configure_firewall, port = *port, stop = child.token()] {
    return configure(port, stop);
  };
  auto outcome = co_await blocking_step(state->blocking_pool(), std::move(job), kFirewallTaskFailure);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (!*outcome) {
    co_return std::unexpected(
        internal_command_error(CommandErrorCode::FirewallConfigurationFailed, texts::kFirewallConfigurationFailed,
                               texts::operations::kFirewallConfiguration, std::move(outcome->error())));
  }
  auto status = std::move(**outcome);
  // Also an unconfirmed status is what the system says now: the next
  // snapshot shows it without checking again.
  cache_status(*state, status, *port);
  if (!status.configured) {
    co_return std::unexpected(internal_command_error(CommandErrorCode::FirewallConfigurationFailed,
                                                     texts::kFirewallNotConfirmed,
                                                     texts::operations::kFirewallVerification, status));
  }
  co_return firewall_status_result(status);
}

}  // namespace mirn::app
