#include "domain/settings/app_settings.h"

namespace mirn::settings {

ShareProfile default_profile() { return ShareProfile{}; }

AppSettings default_settings() { return AppSettings{}; }

AppSettings clone_app_settings(const AppSettings& settings) { return settings; }

bool profiles_equal(const std::vector<ShareProfile>& a, const std::vector<ShareProfile>& b) { return a == b; }

bool trusted_networks_equal(const std::vector<TrustedNetwork>& a, const std::vector<TrustedNetwork>& b) {
  return a == b;
}

}  // namespace mirn::settings
