#include "app/commands/forget_trusted_network.h"

#include <algorithm>

#include "app/command_errors/command_texts.h"
#include "app/command_errors/settings_save_log.h"
#include "app/commands/command_arguments.h"
#include "async/blocking_call.h"
#include "domain/settings/settings_file.h"
#include "domain/settings/settings_json.h"

namespace mirn::app {

namespace asio = boost::asio;

PreparedCommand prepare_forget_trusted_network(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto network_id = read_optional_text_argument(args, "networkId");
  if (!network_id) return std::unexpected(std::move(network_id.error()));
  return CommandTask([state, id = std::move(*network_id)] { return forget_trusted_network(state, id); });
}

asio::awaitable<CommandResult> forget_trusted_network(std::shared_ptr<AppState> state,
                                                      std::optional<std::string> network_id) {
  auto lifecycle = co_await state->lifecycle.lock();
  auto main = co_await state->main.lock_after(lifecycle);
  if (main->running) {
    co_return std::unexpected(
        command_error(CommandErrorCode::ServiceAlreadyRunning, texts::kTrustedNetworksNeedStoppedService));
  }
  settings::AppSettings candidate = main->settings;
  if (!network_id) {
    candidate.trusted_networks.clear();
  } else {
    std::erase_if(candidate.trusted_networks,
                  [&](const settings::TrustedNetwork& entry) { return entry.id == *network_id; });
  }
  if (candidate == main->settings) co_return settings::serialize_app_settings(candidate);

  auto job = [path = state->settings_path, candidate]() { return settings::store_settings(path, candidate); };
  // A job that gave no answer is a store that did not happen.
  auto stored =
      co_await async::run_blocking(state->blocking_pool(), std::move(job), std::string(kSettingsSaveTaskLost));
  if (!stored) {
    log_settings_save_failure(texts::operations::kTrustedNetworkRemoval, stored.error());
    co_return std::unexpected(internal_command_error(CommandErrorCode::SettingsSaveFailed, texts::kTrustListSaveFailed,
                                                     texts::operations::kTrustedNetworkRemoval,
                                                     std::move(stored.error())));
  }
  main->settings = *stored;
  co_return settings::serialize_app_settings(*stored);
}

}  // namespace mirn::app
