#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/network_adapter.h"
#include "network/network_profiles.h"

namespace mirn::network {

// ProfileUnknown: a private adapter is there (the chosen one, or without a
// choice any), but no network profile is known for its network.
enum class AdapterChoiceError { SelectedAdapterUnavailable, NoUsableAdapter, ProfileUnknown };

// The German sentence for the user.
std::string_view adapter_choice_error_text(AdapterChoiceError error);

// For ProfileUnknown: that sentence and where such a profile is described,
// the profile file as the program resolves it (none: the sentence alone).
std::string profile_unknown_text(const std::optional<std::filesystem::path>& profile_file);

// From a list in `compare_adapters` order: the resolved entry with exactly
// the preferred id, or without an id the first resolved entry that is
// preferred, else the first resolved one that is not virtual. ProfileUnknown
// when the entry with the id, or without an id a real interface, is
// unresolved.
[[nodiscard]] std::expected<NetworkAdapter, AdapterChoiceError> choose_from_adapters(
    const std::vector<NetworkAdapter>& adapters, const std::optional<std::string>& preferred_id);

// Lists the adapters and chooses. Blocks.
[[nodiscard]] std::expected<NetworkAdapter, AdapterChoiceError> choose_service_adapter(
    const std::optional<std::string>& preferred_id, const ProfileSources& sources = {});

}  // namespace mirn::network
