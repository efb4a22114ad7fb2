#pragma once

// A ServiceState without folders, on a manual clock, for tests of the
// stores, limits and reports; and start requests for real ones.

#include <memory>
#include <optional>
#include <string>

#include "async/run_async.h"
#include "service/state/service_state.h"
#include "support/loopback_adapter.h"
#include "support/recording_observer.h"

namespace mirn::service::testing {

struct TestService {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<mirn::testing::RecordingObserver> observer = std::make_shared<mirn::testing::RecordingObserver>();
  std::shared_ptr<ServiceState> state;
};

inline TestService make_test_service(settings::EffectiveSettings settings = {}, bool with_observer = true) {
  TestService test;
  ServiceStateInputs inputs;
  inputs.settings = std::move(settings);
  if (with_observer) inputs.observer = test.observer;
  inputs.clock = test.clock;
  inputs.adapter = mirn::testing::loopback_adapter();
  inputs.service_id = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
  inputs.access_code = "01234567";
  test.state = std::make_shared<ServiceState>(std::move(inputs));
  return test;
}

// A start of a real service on the test adapter, with a manual clock.
inline ServiceStartRequest start_request(std::optional<std::string> download_root,
                                         std::optional<std::string> upload_inbox) {
  ServiceStartRequest request;
  request.clock = std::make_shared<ManualClock>();
  request.adapter = mirn::testing::loopback_adapter();
  request.download_root = std::move(download_root);
  request.upload_inbox = std::move(upload_inbox);
  return request;
}

using mirn::async::testing::run_async;

}  // namespace mirn::service::testing
