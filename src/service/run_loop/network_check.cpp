#include "service/run_loop/network_check.h"

#include <algorithm>
#include <optional>

#include "domain/shares/share_anchor.h"
#include "service/state/service_state.h"

namespace mirn::service {

bool adapter_still_present(const network::NetworkAdapter& service_adapter,
                           const std::vector<network::NetworkAdapter>& current) {
  if (!service_adapter.profile_resolved) return false;
  return std::ranges::any_of(current, [&](const network::NetworkAdapter& candidate) {
    return candidate.profile_resolved && candidate.id == service_adapter.id &&
           candidate.netmask == service_adapter.netmask && candidate.network_id == service_adapter.network_id &&
           candidate.category == service_adapter.category;
  });
}

bool anchors_unchanged(const ServiceState& state) {
  for (const auto* anchor : {&state.download_anchor, &state.inbox_anchor, &state.work_folder_anchor}) {
    if (*anchor && !shares::share_identity_unchanged(**anchor)) return false;
  }
  return true;
}

MonitorAnswer check_anchors_and_networks(const network::NetworkAdapter& service_adapter, const ServiceState& state,
                                         const AdapterListSource& adapters) {
  MonitorAnswer answer;
  answer.anchors_unchanged = anchors_unchanged(state);
  answer.adapter_present = adapter_still_present(service_adapter, adapters());
  return answer;
}

}  // namespace mirn::service
