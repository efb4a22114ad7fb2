#include "service/network_check.h"

#include <algorithm>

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

}  // namespace mirn::service
