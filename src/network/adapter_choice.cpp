#include "network/adapter_choice.h"

#include <algorithm>
#include <functional>

#include "common/fill_text.h"
#include "network/adapter_list.h"
#include "network/network_texts.h"

namespace mirn::network {
namespace {

std::unexpected<AdapterChoiceFailure> fail(AdapterChoiceError code) {
  return std::unexpected(AdapterChoiceFailure{code, {}});
}

std::unexpected<AdapterChoiceFailure> profile_unknown(const NetworkAdapter& adapter) {
  return std::unexpected(AdapterChoiceFailure{AdapterChoiceError::ProfileUnknown, adapter.name});
}

}  // namespace

std::string profile_unknown_text(std::string_view interface_name,
                                 const std::optional<std::filesystem::path>& profile_file) {
  auto sentence = text::fill_text(texts::kNoKnownProfile, {{"interface", interface_name}});
  if (!profile_file) return sentence;
  return sentence + text::fill_text(texts::kProfileFileHint, {{"file", profile_file->string()}});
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
