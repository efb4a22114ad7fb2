#include "domain/settings/trusted_networks.h"

#include <algorithm>

namespace mirn::settings {

void remember_trusted_network(AppSettings& settings, TrustedNetwork network) {
  auto& list = settings.trusted_networks;
  std::erase_if(list, [&](const TrustedNetwork& entry) { return entry.id == network.id; });
  const bool full = list.size() >= kMaxTrustedNetworks;
  list.push_back(std::move(network));
  if (full) list.erase(list.begin());
}

}  // namespace mirn::settings
