#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/firewall/manager_limits.h"

namespace mirn::network {

inline constexpr std::string_view kInternalFirewallSwitch = "--mirn-internal-firewall-configure";
// The rule is only ever made for an unprivileged port.
inline constexpr std::uint16_t kLowestFirewallPort = 1024;

// Examined first at start-up. None when the command line is not the
// internal mode; otherwise the exit code: 0 rule created and verified, 1 not
// set up, 2 bad arguments (a port below 1024 included). Prints and logs
// nothing. A firewall manager that takes longer than `limits` allow is given
// up (the program keeps the defaults). The rule is set up in a child process
// (see run_in_reaping_child), so call it while the process has one thread;
// SIGTERM, SIGINT and SIGHUP end the run with what its managers started,
// and then the code is 1.
std::optional<int> run_internal_firewall_mode(std::span<const char* const> arguments,
                                              const platform::FirewallManagerLimits& limits = {});

}  // namespace mirn::network
