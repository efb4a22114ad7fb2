#include "app/commands/get_app_snapshot.h"

#include <nlohmann/json.hpp>

#include "app/commands/desktop_records.h"
#include "app/status/cache_refresh.h"
#include "app/status/current_service_status.h"
#include "common/app_identity.h"
#include "domain/settings/effective_settings.h"
#include "domain/settings/settings_json.h"
#include "network/network_profiles.h"

namespace mirn::app {

PreparedCommand prepare_get_app_snapshot(const std::shared_ptr<AppState>& state, const nlohmann::json&) {
  return CommandTask([state] { return get_app_snapshot(state); });
}

boost::asio::awaitable<CommandResult> get_app_snapshot(std::shared_ptr<AppState> state) {
  auto status = co_await current_service_status(*state);
  settings::AppSettings settings;
  std::optional<std::string> warning;
  {
    auto main = co_await state->main.lock();
    settings = main->settings;
    warning = main->configuration_warning;
  }
  auto effective = settings::resolve_active_profile(settings);
  if (!effective) co_return std::unexpected(command_error(CommandErrorCode::SettingsInvalid, effective.error()));
  auto firewall = co_await refresh_firewall_status(*state, effective->port);
  auto networks = co_await refresh_networks(*state);

  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  snapshot["appVersion"] = kAppVersion;
  snapshot["settings"] = nlohmann::ordered_json::parse(settings::serialize_app_settings(settings));
  snapshot["configurationWarning"] = warning ? nlohmann::ordered_json(*warning) : nlohmann::ordered_json(nullptr);
  snapshot["service"] = service_status_to_json(status);
  write_snapshot_networks_key(snapshot, networks);
  write_snapshot_firewall_key(snapshot, firewall);
  // Where a profile for a network NetworkManager does not describe belongs,
  // as this program resolves it: the page names it beside such a network.
  const auto profile_file = network::default_profile_file();
  snapshot["networkProfileFile"] =
      profile_file ? nlohmann::ordered_json(profile_file->string()) : nlohmann::ordered_json(nullptr);
  co_return compact_json(snapshot);
}

}  // namespace mirn::app
