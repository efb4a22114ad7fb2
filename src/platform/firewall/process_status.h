#pragma once

#include "platform/firewall/rule_collection.h"
#include "platform/process/run_process.h"

namespace mirn::platform {

// The status code of a firewall program's failed run: its errno, ETIMEDOUT
// for a time limit that passed, ECANCELED for a stop.
FirewallStatusCode firewall_status_of(const ProcessError& error) noexcept;

}  // namespace mirn::platform
