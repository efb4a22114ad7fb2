#include "service/state/test_service.h"

#include <utility>

namespace mirn::service::testing {

TestService make_test_service(settings::EffectiveSettings settings, bool with_observer) {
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

ServiceStartRequest start_request(std::optional<std::string> download_root, std::optional<std::string> upload_inbox) {
  ServiceStartRequest request;
  request.clock = std::make_shared<ManualClock>();
  request.adapter = mirn::testing::loopback_adapter();
  request.download_root = std::move(download_root);
  request.upload_inbox = std::move(upload_inbox);
  return request;
}

}  // namespace mirn::service::testing
