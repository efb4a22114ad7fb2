#pragma once

// Running-service records for AppState tests: a real ServiceState without
// folders and a run loop of the test's choosing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app_fixture.h"
#include "service/run_loop/record_stop_reason.h"
#include "service/shutdown_signal.h"
#include "service/state/test_service.h"

namespace mirn::app::testing {

using RunLoop = std::function<boost::asio::awaitable<void>(service::ShutdownSignal)>;

// Ends by itself: records `reason` when given, throws when `fail` is set.
RunLoop ending_run_loop(std::shared_ptr<service::ServiceState> state, std::optional<service::StopReason> reason,
                        bool fail = false);

// Runs until it is told to stop.
RunLoop waiting_run_loop();

class ServiceFixture : public AppFixture {
 protected:
  // Stores a running-service record as a start would. With `ended` the run
  // loop has finished before this returns.
  std::shared_ptr<service::ServiceState> install_service(
      std::function<RunLoop(std::shared_ptr<service::ServiceState>)> loop, bool ended);

  bool has_record();
};

}  // namespace mirn::app::testing
