#pragma once

// For tests that read the inbox account between the steps they drive.

#include "async/guarded_testing.h"
#include "service/state/inbox_usage.h"
#include "service/state/service_state.h"

namespace mirn::service::testing {

// A copy of the account as it stands; the steps that change it are over.
inline InboxUsage inbox_usage_snapshot(ServiceState& service) { return *async::testing::held(service.inbox_usage); }

}  // namespace mirn::service::testing
