#pragma once

namespace mirn::firewall_cleanup {

// Removes every rule of the program's names (at most 64 per run) and checks
// that none is left. True when none is left, however the removal ended.
// Writes nothing anywhere but the firewall.
bool cleanup_firewall_rules();

// The exit code of a run: 0 success, 1 failure.
int run();

}  // namespace mirn::firewall_cleanup
