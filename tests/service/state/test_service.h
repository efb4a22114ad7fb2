#pragma once

// A ServiceState without folders, on a manual clock, for tests of the
// stores, limits and reports; and start requests for real ones.

#include <memory>
#include <optional>
#include <string>

#include "async/run_async.h"
#include "service/state/service_state.h"
#include "support/loopback_adapter.h"
#include "support/manual_clock.h"
#include "support/recording_observer.h"

namespace mirn::service::testing {

using mirn::testing::ManualClock;

struct TestService {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<mirn::testing::RecordingObserver> observer = std::make_shared<mirn::testing::RecordingObserver>();
  std::shared_ptr<ServiceState> state;
};

TestService make_test_service(settings::EffectiveSettings settings = {}, bool with_observer = true);

// A start of a real service on the test adapter, with a manual clock.
ServiceStartRequest start_request(std::optional<std::string> download_root, std::optional<std::string> upload_inbox);

using mirn::async::testing::run_async;

}  // namespace mirn::service::testing
