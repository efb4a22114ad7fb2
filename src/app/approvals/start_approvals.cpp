#include "app/approvals/start_approvals.h"

#include <algorithm>

#include "app/command_errors/command_texts.h"
#include "app/command_errors/settings_save_log.h"
#include "common/ids.h"
#include "common/rfc3339.h"
#include "domain/settings/settings_file.h"
#include "domain/settings/trusted_networks.h"

namespace mirn::app {
namespace {

bool same_network(const network::NetworkAdapter& a, const network::NetworkAdapter& b) {
  return a.profile_resolved && b.profile_resolved && a.id == b.id && a.netmask == b.netmask &&
         a.network_id == b.network_id && a.category == b.category;
}

bool before_expiry(const AppState& state, MonotonicTime expiry) { return state.clock()->monotonic_now() < expiry; }

}  // namespace

bool is_network_trusted(const settings::AppSettings& settings, const network::NetworkAdapter& adapter) {
  if (!adapter.profile_resolved) return false;
  return std::ranges::any_of(settings.trusted_networks, [&](const settings::TrustedNetwork& entry) {
    return entry.category != kUnknownCategory && entry.id == adapter.network_id && entry.category == adapter.category;
  });
}

bool consume_network_approval(AppState& state, std::string_view token, const network::NetworkAdapter& adapter) {
  std::optional<PendingNetworkApproval> pending;
  if (auto slot = state.pending_network_approval.lock()) pending = std::exchange(**slot, std::nullopt);
  if (!pending) return false;
  return pending->token == token && before_expiry(state, pending->expiry) && same_network(pending->network, adapter);
}

CommandError offer_network_approval(AppState& state, const network::NetworkAdapter& adapter) {
  auto token = new_uuid_v4();
  auto expiry = state.clock()->monotonic_now() + kApprovalValidity;
  if (auto slot = state.pending_network_approval.lock()) **slot = PendingNetworkApproval{token, adapter, expiry};
  return command_error(CommandErrorCode::NetworkUntrusted, texts::kNetworkUntrusted,
                       NetworkApprovalContext{std::move(token), adapter.name});
}

bool consume_broad_share_approval(AppState& state, const std::optional<std::string>& token, std::string_view folder) {
  if (!token) return false;
  std::optional<PendingBroadShareApproval> pending;
  if (auto slot = state.pending_broad_share_approval.lock()) pending = std::exchange(**slot, std::nullopt);
  if (!pending) return false;
  return pending->token == *token && pending->path == folder && before_expiry(state, pending->expiry);
}

CommandError offer_broad_share_approval(AppState& state, std::string_view folder) {
  auto token = new_uuid_v4();
  auto expiry = state.clock()->monotonic_now() + kApprovalValidity;
  if (auto slot = state.pending_broad_share_approval.lock()) {
    **slot = PendingBroadShareApproval{token, std::string(folder), expiry};
  }
  return command_error(CommandErrorCode::BroadShare, texts::kBroadShare,
                       BroadShareApprovalContext{std::move(token), std::string(folder)});
}

settings::TrustedNetwork trusted_network_entry(const network::NetworkAdapter& adapter, WallTime now) {
  return settings::TrustedNetwork{adapter.network_id, adapter.profile_name, adapter.category, format_rfc3339(now)};
}

[[nodiscard]] std::expected<std::optional<settings::AppSettings>, CommandError> save_trusted_network(
    const std::filesystem::path& settings_path, settings::AppSettings settings, const network::NetworkAdapter& adapter,
    WallTime now, NetworkTrust trust) {
  settings::remember_trusted_network(settings, trusted_network_entry(adapter, now));
  auto stored = settings::store_settings(settings_path, settings);
  if (stored) return std::optional<settings::AppSettings>(std::move(*stored));
  if (trust == NetworkTrust::listed) {
    log_settings_save_failure(texts::operations::kTrustedNetworkRenewal, stored.error());
    return std::nullopt;
  }
  log_settings_save_failure(texts::operations::kTrustedNetworkSave, stored.error());
  return std::unexpected(internal_command_error(CommandErrorCode::SettingsSaveFailed, texts::kTrustedNetworkSaveFailed,
                                                texts::operations::kTrustedNetworkSave, std::move(stored.error())));
}

}  // namespace mirn::app
