#pragma once

#include "domain/settings/app_settings.h"

namespace mirn::settings {

// Moves or appends `network` to the end of the list (an entry with the same
// id is replaced) and drops the oldest entry when more than 256 remain.
void remember_trusted_network(AppSettings& settings, TrustedNetwork network);

}  // namespace mirn::settings
