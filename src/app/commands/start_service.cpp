#include "app/commands/start_service.h"

#include <utility>

#include "app/approvals/start_approvals.h"
#include "app/command_errors/command_texts.h"
#include "app/commands/blocking_step.h"
#include "app/commands/command_arguments.h"
#include "app/page_events/page_event_observer.h"
#include "app/service_control/start_stop_texts.h"
#include "domain/settings/effective_settings.h"
#include "domain/settings/validation.h"
#include "domain/shares/share_policy.h"
#include "network/adapter_choice.h"
#include "network/network_profiles.h"
#include "service/startup/start_transfer_service.h"

namespace mirn::app {
namespace {

namespace asio = boost::asio;

using StartStep = std::expected<void, CommandError>;

constexpr StepFailure kNetworkSelectionTaskFailure{CommandErrorCode::NetworkUnavailable, texts::kNetworkUnavailable,
                                                   texts::operations::kNetworkSelectionTask};
constexpr StepFailure kSharePreparationTaskFailure{
    CommandErrorCode::SharePreparationFailed, texts::kSharePreparationFailed, texts::operations::kSharePreparationTask};
constexpr StepFailure kTrustedNetworkSaveTaskFailure{
    CommandErrorCode::SettingsSaveFailed, texts::kTrustedNetworkSaveFailed, texts::operations::kTrustedNetworkSave};

// A switch without a default: a step added to the start fails the build
// here until it has a label of its own.
constexpr std::string_view start_step_label(service::StartFailure step) noexcept {
  switch (step) {
    case service::StartFailure::listener:
      return texts::steps::kListener;
    case service::StartFailure::service_state:
      return texts::steps::kServiceState;
  }
  return {};
}

std::optional<std::string_view> enabled_path(const settings::ShareSettings& share) {
  if (!share.enabled) return std::nullopt;
  return std::string_view{share.path};
}

// A start is refused while a running-service record is there, even one
// whose run loop has ended by itself: only the status read reaps it.
[[nodiscard]] asio::awaitable<std::expected<settings::AppSettings, CommandError>> settings_snapshot(AppState& state) {
  auto main = co_await state.main.lock();
  if (main->running) {
    co_return std::unexpected(command_error(CommandErrorCode::ServiceAlreadyRunning, texts::kServiceAlreadyRunning));
  }
  co_return main->settings;
}

[[nodiscard]] std::expected<settings::EffectiveSettings, CommandError> checked_settings(
    const settings::AppSettings& snapshot) {
  if (auto valid = settings::validate_for_start(snapshot); !valid) {
    return std::unexpected(command_error(CommandErrorCode::SettingsInvalid, valid.error()));
  }
  auto effective = settings::resolve_active_profile(snapshot);
  if (!effective) return std::unexpected(command_error(CommandErrorCode::SettingsInvalid, effective.error()));
  return std::move(*effective);
}

[[nodiscard]] asio::awaitable<std::expected<network::NetworkAdapter, CommandError>> chosen_adapter(
    AppState& state, std::optional<std::string> preferred_id) {
  auto job = [list = state.system().list_adapters, preferred_id = std::move(preferred_id)] {
    return network::choose_from_adapters(list(), preferred_id);
  };
  auto choice = co_await blocking_step(state.blocking_pool(), std::move(job), kNetworkSelectionTaskFailure);
  if (!choice) co_return std::unexpected(std::move(choice.error()));
  if (!*choice) {
    // A private adapter without a known profile is not "no adapter": the
    // user is told what is missing and where it is described.
    const auto& failure = choice->error();
    const std::string message =
        failure.code == network::AdapterChoiceError::ProfileUnknown
            ? network::profile_unknown_text(failure.interface_name, network::default_profile_file())
            : std::string(texts::kNetworkUnavailable);
    co_return std::unexpected(internal_command_error(CommandErrorCode::NetworkUnavailable, message,
                                                     texts::operations::kNetworkSelection, choice->error()));
  }
  co_return std::move(**choice);
}

[[nodiscard]] std::expected<NetworkTrust, CommandError> trusted_or_approved(AppState& state,
                                                                            const settings::AppSettings& snapshot,
                                                                            const network::NetworkAdapter& adapter,
                                                                            const std::optional<std::string>& token) {
  if (is_network_trusted(snapshot, adapter)) return NetworkTrust::listed;
  if (token && consume_network_approval(state, *token, adapter)) return NetworkTrust::approved;
  return std::unexpected(offer_network_approval(state, adapter));
}

[[nodiscard]] StartStep narrow_or_approved(AppState& state, const settings::EffectiveSettings& effective,
                                           const std::optional<std::string>& token) {
  auto broad = shares::find_broad_share(effective);
  if (!broad) return {};
  if (consume_broad_share_approval(state, token, *broad)) return {};
  return std::unexpected(offer_broad_share_approval(state, *broad));
}

[[nodiscard]] asio::awaitable<std::expected<shares::CheckedShares, CommandError>> prepared_shares(
    AppState& state, const settings::EffectiveSettings& effective) {
  auto job = [download = enabled_path(effective.download_share).transform([](auto p) { return std::string{p}; }),
              inbox = enabled_path(effective.upload_share).transform([](auto p) { return std::string{p}; })] {
    return shares::check_share_folders(download, inbox);
  };
  auto checked = co_await blocking_step(state.blocking_pool(), std::move(job), kSharePreparationTaskFailure);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  if (!*checked) {
    co_return std::unexpected(internal_command_error(CommandErrorCode::SharePreparationFailed,
                                                     texts::kSharePreparationFailed,
                                                     texts::operations::kSharePreparation, checked->error()));
  }
  co_return std::move(**checked);
}

// Every start that gets this far renews the network's entry, even when it
// was trusted already, so that its last use stays current. The write runs in the pool, the
// lifecycle lock still held. None when a renewal could not be written.
[[nodiscard]] asio::awaitable<std::expected<std::optional<settings::AppSettings>, CommandError>> saved_trusted_network(
    AppState& state, settings::AppSettings snapshot, const network::NetworkAdapter& adapter, NetworkTrust trust) {
  auto job = [path = state.settings_path, snapshot = std::move(snapshot), adapter, now = state.clock()->wall_now(),
              trust] { return save_trusted_network(path, snapshot, adapter, now, trust); };
  auto saved = co_await blocking_step(state.blocking_pool(), std::move(job), kTrustedNetworkSaveTaskFailure);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return std::move(*saved);
}

}  // namespace

PreparedCommand prepare_start_service(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto network_approval = read_optional_text_argument(args, "networkApproval");
  if (!network_approval) return std::unexpected(std::move(network_approval.error()));
  auto broad_share_approval = read_optional_text_argument(args, "broadShareApproval");
  if (!broad_share_approval) return std::unexpected(std::move(broad_share_approval.error()));
  return CommandTask([state, network = std::move(*network_approval), broad = std::move(*broad_share_approval)] {
    return start_service(state, network, broad);
  });
}

asio::awaitable<CommandResult> start_service(std::shared_ptr<AppState> state,
                                             std::optional<std::string> network_approval,
                                             std::optional<std::string> broad_share_approval) {
  auto lifecycle = co_await state->lifecycle.lock();

  auto snapshot = co_await settings_snapshot(*state);
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  auto effective = checked_settings(*snapshot);
  if (!effective) co_return std::unexpected(std::move(effective.error()));

  auto adapter = co_await chosen_adapter(*state, effective->preferred_adapter_id);
  if (!adapter) co_return std::unexpected(std::move(adapter.error()));
  auto trust = trusted_or_approved(*state, *snapshot, *adapter, network_approval);
  if (!trust) co_return std::unexpected(std::move(trust.error()));
  if (auto narrow = narrow_or_approved(*state, *effective, broad_share_approval); !narrow) {
    co_return std::unexpected(std::move(narrow.error()));
  }

  auto shares = co_await prepared_shares(*state, *effective);
  if (!shares) co_return std::unexpected(std::move(shares.error()));

  auto stored = co_await saved_trusted_network(*state, std::move(*snapshot), *adapter, *trust);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (*stored) {
    auto main = co_await state->main.lock_after(lifecycle);
    main->settings = std::move(**stored);
  }

  service::TransferServiceStart start;
  start.observer = std::make_shared<PageEventObserver>(state->shell());
  start.settings = std::move(*effective);
  start.adapter = std::move(*adapter);
  start.shares = std::move(*shares);
  start.clock = state->clock();
  start.run_options.timing = state->service_timing();
  auto started = co_await service::start_transfer_service(state->executor(), state->blocking_pool(), std::move(start));
  if (!started) {
    const std::string_view step = start_step_label(started.error().step);
    co_return std::unexpected(internal_step_error(CommandErrorCode::ServiceStartFailed, texts::kServiceStartFailed,
                                                  texts::operations::kServiceStart, step, std::move(started.error())));
  }

  {
    auto main = co_await state->main.lock_after(lifecycle);
    main->running.emplace(std::move(*started));
    main->last_stop_reason.reset();
  }
  state->service_running = true;
  state->shell()->set_tray_tooltip(kMainTrayId, kTooltipRunning);
  state->shell()->emit_to_all_windows(kServiceStatusChanged, std::string{kStatusRunningPayload});
  co_return std::string{kNullResult};
}

}  // namespace mirn::app
