#pragma once

// The two guards of a service start that the user may pass once by
// explicit consent: an untrusted network and a share of the whole profile
// folder. A refusal hands out a one-time token (UUID v4, 120 s on the
// monotonic clock); each kind has one slot, and presenting a token empties
// it whether the token is accepted or not. Called by the start command
// while it holds the lifecycle lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_errors/command_error.h"
#include "app/state/app_state.h"
#include "domain/settings/app_settings.h"
#include "network/network_adapter.h"
#include "network/network_texts.h"

namespace mirn::app {

inline constexpr std::string_view kUnknownCategory = network::texts::kCategoryUnknown;

// Trusted when the adapter's profile is resolved and a stored entry has its
// network id and category (never the category "Unbekannt").
bool is_network_trusted(const settings::AppSettings& settings, const network::NetworkAdapter& adapter);

// Takes the pending network approval; accepted when the token matches, it
// has not expired and it was given for the same network as `adapter`.
bool consume_network_approval(AppState& state, std::string_view token, const network::NetworkAdapter& adapter);

// Stores a new pending approval for `adapter`; the NETWORK_UNTRUSTED
// refusal that carries its token.
CommandError offer_network_approval(AppState& state, const network::NetworkAdapter& adapter);

// Without a token: not accepted and the slot is left alone. With one: takes
// the pending approval; accepted when token and folder match and it has not
// expired.
bool consume_broad_share_approval(AppState& state, const std::optional<std::string>& token, std::string_view folder);

CommandError offer_broad_share_approval(AppState& state, std::string_view folder);

// The trusted-list entry for the network of `adapter`, last used `now`.
settings::TrustedNetwork trusted_network_entry(const network::NetworkAdapter& adapter, WallTime now);

// How the network of a start passed the network guard.
enum class NetworkTrust {
  // Trusted before this start: the save only renews its entry.
  listed,
  // Trusted by the user's consent in this start: the save is what keeps it.
  approved,
};

// Remembers the adapter's network in a copy of `settings` and stores it;
// the settings as stored. Blocking: run it in the pool. A failure is logged
// with its cause; for an approved network it is the SETTINGS_SAVE_FAILED,
// for a listed one it gives none and the start goes on (a read-only
// configuration folder must not block every start on a known network).
[[nodiscard]] std::expected<std::optional<settings::AppSettings>, CommandError> save_trusted_network(
    const std::filesystem::path& settings_path, settings::AppSettings settings, const network::NetworkAdapter& adapter,
    WallTime now, NetworkTrust trust);

}  // namespace mirn::app
