#include "app/state/app_state.h"

#include "app/command_errors/command_texts.h"
#include "domain/settings/effective_settings.h"

namespace mirn::app {

AppState::AppState(AppContext context, std::filesystem::path path, settings::LoadedSettings loaded,
                   std::uint16_t check_port)
    : settings_path(std::move(path)),
      main(lock_ranks::main,
           MainState{std::move(loaded.settings), std::nullopt, std::move(loaded.warning), std::nullopt}),
      firewall_cache(lock_ranks::firewall_cache,
                     FirewallCache{network::FirewallStatus{false, std::nullopt, std::nullopt,
                                                           std::string(texts::kFirewallNotChecked)},
                                   std::nullopt, check_port}),
      context_(std::move(context)) {}

std::shared_ptr<AppState> new_app_state(AppContext context, std::filesystem::path settings_path,
                                        settings::LoadedSettings loaded) {
  auto effective = settings::resolve_active_profile(loaded.settings);
  std::uint16_t port = effective ? effective->port : kFallbackCheckPort;
  return std::make_shared<AppState>(std::move(context), std::move(settings_path), std::move(loaded), port);
}

}  // namespace mirn::app
