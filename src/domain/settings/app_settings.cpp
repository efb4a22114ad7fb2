/*
 * Supplies settings records by value: a default-constructed one and a memberwise copy.
 */
#include "domain/settings/app_settings.h"

namespace mirn::settings {

AppSettings default_settings() { return AppSettings{}; }

AppSettings clone_app_settings(const AppSettings& settings) { return settings; }

}  // namespace mirn::settings
