#include "app/commands/export_diagnostics.h"

#include <algorithm>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "app/commands/blocking_step.h"
#include "app/commands/command_arguments.h"
#include "app/status/cache_refresh.h"
#include "common/app_identity.h"
#include "common/rfc3339.h"
#include "domain/settings/effective_settings.h"
#include "network/network_texts.h"
#include "platform/fs/replace_file.h"
#include "service/state/service_state.h"

namespace mirn::app {
namespace {

constexpr std::string_view kPlatform = "linux";

struct ServiceCounts {
  bool running = false;
  std::uint64_t active_transfers = 0;
  std::uint64_t sessions = 0;
};

template <class T>
nlohmann::json optional_number(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// nlohmann::json keeps object keys in a std::map: ascending byte order.
nlohmann::json report(const settings::AppSettings& stored, const settings::EffectiveSettings& effective,
                      const ServiceCounts& service, const std::vector<network::NetworkAdapter>& adapters,
                      const network::FirewallStatus& firewall, WallTime now) {
  nlohmann::json json = nlohmann::json::object();
  json["appVersion"] = kAppVersion;
  json["configSchema"] = settings::kCurrentSchemaVersion;
  json["createdAt"] = format_rfc3339(now);
  json["firewall"] = diagnostics_firewall_summary(firewall, effective.port);
  json["networks"] = diagnostics_network_counts(adapters);
  json["platform"] = kPlatform;
  json["privacy"] = texts::kDiagnosticsPrivacy;
  json["service"] = {{"activeTransfers", service.active_transfers},
                     {"sessionCount", service.sessions},
                     {"state", service.running ? "running" : "stopped"}};
  json["settings"] = {
      {"downloadEnabled", effective.download_share.enabled},
      {"idleTimeoutMinutes", optional_number(effective.idle_timeout_minutes)},
      {"maxUploadBytes", optional_number(effective.max_upload_bytes)},
      {"port", effective.port},
      {"preferredAdapterConfigured", effective.preferred_adapter_id.has_value()},
      {"profileCount", stored.profiles.size()},
      {"sharesUseSamePath", effective.download_share.path == effective.upload_share.path},
      {"trustedNetworkCount", stored.trusted_networks.size()},
      {"uploadEnabled", effective.upload_share.enabled},
  };
  return json;
}

constexpr StepFailure kDiagnosticsTaskFailure{CommandErrorCode::DiagnosticsExportFailed,
                                              texts::kDiagnosticsExportFailed, texts::operations::kDiagnosticsTask};

CommandError export_failed(std::string_view operation, auto source) {
  return internal_command_error(CommandErrorCode::DiagnosticsExportFailed, texts::kDiagnosticsExportFailed, operation,
                                std::move(source));
}

}  // namespace

nlohmann::json diagnostics_network_counts(const std::vector<network::NetworkAdapter>& adapters) {
  auto with_category = [&](std::string_view category) {
    return std::ranges::count_if(adapters, [&](const auto& adapter) { return adapter.category == category; });
  };
  return {
      {"detectedCount", adapters.size()},
      {"domainCount", with_category(network::texts::kCategoryDomain)},
      {"privateCount", with_category(network::texts::kCategoryPrivate)},
      {"publicCount", with_category(network::texts::kCategoryPublic)},
      {"resolvedProfileCount", std::ranges::count_if(adapters, [](const auto& a) { return a.profile_resolved; })},
      {"unknownCount", with_category(network::texts::kCategoryUnknown)},
  };
}

nlohmann::json diagnostics_firewall_summary(const network::FirewallStatus& status, std::uint16_t port) {
  return {
      {"configured", status.configured},
      {"matchesExpectedPort", status.configured && status.port == port},
  };
}

PreparedCommand prepare_export_diagnostics(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto destination = read_text_argument(args, "destination");
  if (!destination) return std::unexpected(std::move(destination.error()));
  return CommandTask([state, destination = std::move(*destination)] { return write_diagnostics(state, destination); });
}

boost::asio::awaitable<CommandResult> write_diagnostics(std::shared_ptr<AppState> state, std::string destination) {
  settings::AppSettings stored;
  std::shared_ptr<service::ServiceState> running;
  {
    auto main = co_await state->main.lock();
    stored = main->settings;
    if (main->running) running = main->running->state();
  }
  ServiceCounts service;
  if (running) {
    auto status = co_await service::service_status_snapshot(*running);
    service = ServiceCounts{true, status.active_transfers, status.sessions.size()};
  }
  auto adapters = co_await refresh_networks(*state);
  auto effective = settings::resolve_active_profile(stored);
  if (!effective) co_return std::unexpected(command_error(CommandErrorCode::SettingsInvalid, effective.error()));
  auto firewall = co_await refresh_firewall_status(*state, effective->port);

  std::string bytes;
  try {
    bytes = report(stored, *effective, service, adapters, firewall, state->clock()->wall_now()).dump(2);
  } catch (const nlohmann::json::exception& error) {
    co_return std::unexpected(export_failed(texts::operations::kDiagnosticsSerialization, error.id));
  }
  auto job = [destination = std::move(destination), bytes = std::move(bytes)] {
    // A whole new file moved over the old one: a failed write leaves the old
    // bytes, and a destination that is not a regular file (a named pipe
    // would block this job for good) is refused without being opened.
    return platform::replace_file_contents(destination, std::as_bytes(std::span(bytes.data(), bytes.size())));
  };
  auto written = co_await blocking_step(state->blocking_pool(), std::move(job), kDiagnosticsTaskFailure);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (!*written) co_return std::unexpected(export_failed(texts::operations::kDiagnosticsWrite, written->error()));
  co_return std::string(kNullResult);
}

}  // namespace mirn::app
