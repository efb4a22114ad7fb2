#include "network/adapter_choice.h"

#include <algorithm>
#include <functional>

#include "network/adapter_list.h"

namespace mirn::network {
namespace {

constexpr std::string_view kNoKnownProfilePrefix = "Für das Netzwerk an ";
constexpr std::string_view kNoKnownProfileSuffix = " ist kein Netzwerkprofil bekannt.";
constexpr std::string_view kProfileFileHintPrefix = " Beschreiben Sie es in der Profildatei ";
constexpr std::string_view kProfileFileHintSuffix = ".";

std::unexpected<AdapterChoiceFailure> fail(AdapterChoiceError code) {
  return std::unexpected(AdapterChoiceFailure{code, {}});
}

std::unexpected<AdapterChoiceFailure> profile_unknown(const NetworkAdapter& adapter) {
  return std::unexpected(AdapterChoiceFailure{AdapterChoiceError::ProfileUnknown, adapter.name});
}

}  // namespace

std::string profile_unknown_text(std::string_view interface_name,
                                 const std::optional<std::filesystem::path>& profile_file) {
  std::string text(kNoKnownProfilePrefix);
  text.append(interface_name).append(kNoKnownProfileSuffix);
  if (!profile_file) return text;
  return text.append(kProfileFileHintPrefix).append(profile_file->string()).append(kProfileFileHintSuffix);
}

std::expected<NetworkAdapter, AdapterChoiceFailure> choose_from_adapters(
    const std::vector<NetworkAdapter>& adapters, const std::optional<std::string>& preferred_id) {
  if (preferred_id) {
    auto found = std::find_if(adapters.begin(), adapters.end(), [&](const NetworkAdapter& adapter) {
      return adapter.id == *preferred_id && adapter.profile_resolved;
    });
    if (found != adapters.end()) return *found;
    auto listed = std::find_if(adapters.begin(), adapters.end(),
                               [&](const NetworkAdapter& adapter) { return adapter.id == *preferred_id; });
    if (listed != adapters.end()) return profile_unknown(*listed);
    return fail(AdapterChoiceError::SelectedAdapterUnavailable);
  }

  // A virtual adapter (a VPN, a container bridge) comes last: only when
  // no other has a known profile.
  const std::function<bool(const NetworkAdapter&)> tests[] = {
      [](const NetworkAdapter& a) { return a.preferred && a.profile_resolved; },
      [](const NetworkAdapter& a) { return a.profile_resolved && !is_virtual_adapter_name(a.name); },
      [](const NetworkAdapter& a) { return a.profile_resolved; },
  };
  for (const auto& passes : tests) {
    auto found = std::find_if(adapters.begin(), adapters.end(), passes);
    if (found != adapters.end()) return *found;
  }
  // What is missing may be only the profile of a real interface's network.
  auto unresolved_private = std::find_if(adapters.begin(), adapters.end(), [](const NetworkAdapter& a) {
    return !a.profile_resolved && !is_virtual_adapter_name(a.name);
  });
  if (unresolved_private != adapters.end()) return profile_unknown(*unresolved_private);
  return fail(AdapterChoiceError::NoUsableAdapter);
}

}  // namespace mirn::network
