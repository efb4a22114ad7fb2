#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/network_adapter.h"

namespace mirn::network {

// ProfileUnknown: a private adapter is there (the chosen one, or without a
// choice any), but no network profile is known for its network.
enum class AdapterChoiceError { SelectedAdapterUnavailable, NoUsableAdapter, ProfileUnknown };

struct AdapterChoiceFailure {
  AdapterChoiceError code;
  // For ProfileUnknown the name of that adapter's interface, else empty.
  std::string interface_name;
  bool operator==(const AdapterChoiceFailure&) const = default;
};

// For ProfileUnknown: which interface's network has no known profile, and
// where such a profile is described, the profile file as the program
// resolves it (none: the first sentence alone).
std::string profile_unknown_text(std::string_view interface_name,
                                 const std::optional<std::filesystem::path>& profile_file);

// From a list in `compare_adapters` order: the resolved entry with exactly
// the preferred id, or without an id the first resolved entry that is
// preferred, else not virtual, else any. ProfileUnknown when none is chosen
// and the entry with the id, or without an id a real interface, is
// unresolved.
[[nodiscard]] std::expected<NetworkAdapter, AdapterChoiceFailure> choose_from_adapters(
    const std::vector<NetworkAdapter>& adapters, const std::optional<std::string>& preferred_id);

}  // namespace mirn::network
