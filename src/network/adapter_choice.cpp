#include "network/adapter_choice.h"

#include <algorithm>
#include <functional>

#include "network/adapter_list.h"

namespace mirn::network {
namespace {

constexpr std::string_view kSelectedUnavailable =
    "Die ausgewählte Netzwerkschnittstelle ist nicht verfügbar oder ihr Netzwerkprofil konnte nicht sicher "
    "bestimmt werden.";
constexpr std::string_view kNoUsable =
    "Keine private IPv4-Netzwerkschnittstelle mit sicher bestimmtem Netzwerkprofil gefunden.";
constexpr std::string_view kNoKnownProfile =
    "Das Netzwerk der privaten Netzwerkschnittstelle hat kein bekanntes Netzwerkprofil.";
constexpr std::string_view kProfileFileHintPrefix = " Beschreiben Sie es in der Profildatei ";
constexpr std::string_view kProfileFileHintSuffix = ".";

}  // namespace

std::string_view adapter_choice_error_text(AdapterChoiceError error) {
  switch (error) {
    case AdapterChoiceError::SelectedAdapterUnavailable:
      return kSelectedUnavailable;
    case AdapterChoiceError::ProfileUnknown:
      return kNoKnownProfile;
    case AdapterChoiceError::NoUsableAdapter:
      break;
  }
  return kNoUsable;
}

std::string profile_unknown_text(const std::optional<std::filesystem::path>& profile_file) {
  std::string text(kNoKnownProfile);
  if (!profile_file) return text;
  return text.append(kProfileFileHintPrefix).append(profile_file->string()).append(kProfileFileHintSuffix);
}

std::expected<NetworkAdapter, AdapterChoiceError> choose_from_adapters(const std::vector<NetworkAdapter>& adapters,
                                                                       const std::optional<std::string>& preferred_id) {
  if (preferred_id) {
    auto found = std::find_if(adapters.begin(), adapters.end(), [&](const NetworkAdapter& adapter) {
      return adapter.id == *preferred_id && adapter.profile_resolved;
    });
    if (found != adapters.end()) return *found;
    const bool listed = std::any_of(adapters.begin(), adapters.end(),
                                    [&](const NetworkAdapter& adapter) { return adapter.id == *preferred_id; });
    return std::unexpected(listed ? AdapterChoiceError::ProfileUnknown
                                  : AdapterChoiceError::SelectedAdapterUnavailable);
  }

  // Without an id a virtual adapter (a VPN, a container bridge) is never
  // chosen: the phones are not on its network. The user may still select it.
  const std::function<bool(const NetworkAdapter&)> tests[] = {
      [](const NetworkAdapter& a) { return a.preferred && a.profile_resolved; },
      [](const NetworkAdapter& a) { return a.profile_resolved && !is_virtual_adapter_name(a.name); },
  };
  for (const auto& passes : tests) {
    auto found = std::find_if(adapters.begin(), adapters.end(), passes);
    if (found != adapters.end()) return *found;
  }
  // What is missing may be only the profile of a real interface's network.
  const bool unresolved_private = std::any_of(adapters.begin(), adapters.end(), [](const NetworkAdapter& a) {
    return !a.profile_resolved && !is_virtual_adapter_name(a.name);
  });
  return std::unexpected(unresolved_private ? AdapterChoiceError::ProfileUnknown : AdapterChoiceError::NoUsableAdapter);
}

std::expected<NetworkAdapter, AdapterChoiceError> choose_service_adapter(const std::optional<std::string>& preferred_id,
                                                                         const ProfileSources& sources) {
  return choose_from_adapters(list_network_adapters(sources), preferred_id);
}

}  // namespace mirn::network
