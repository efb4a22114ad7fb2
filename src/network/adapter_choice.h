#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/network_adapter.h"
#include "network/network_profiles.h"

namespace mirn::network {

enum class AdapterChoiceError { SelectedAdapterUnavailable, NoUsableAdapter };

// The German sentence for the user.
std::string_view adapter_choice_error_text(AdapterChoiceError error);

// From a list in `compare_adapters` order: the resolved entry with exactly
// the preferred id, or without an id the first resolved entry that is
// preferred, else the first resolved one that is not virtual.
[[nodiscard]] std::expected<NetworkAdapter, AdapterChoiceError> choose_from_adapters(
    const std::vector<NetworkAdapter>& adapters, const std::optional<std::string>& preferred_id);

// Lists the adapters and chooses. Blocks.
[[nodiscard]] std::expected<NetworkAdapter, AdapterChoiceError> choose_service_adapter(
    const std::optional<std::string>& preferred_id, const ProfileSources& sources = {});

}  // namespace mirn::network
