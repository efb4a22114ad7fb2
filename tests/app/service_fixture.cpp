/*
 * Builds the services that the command tests act on. A loop factory supplies a run loop that ends
 * by itself or waits for the signal; install_service spawns it and stores the service in the
 * AppState, where has_record looks for it. Both methods take the lock on main inside a coroutine
 * passed to run.
 */
#include "service_fixture.h"

#include <stdexcept>
#include <utility>

#include "service/running_service.h"

namespace mirn::app::testing {
namespace {

// The loops are plain coroutines with their inputs as parameters: a
// capturing coroutine lambda would outlive its captures.
boost::asio::awaitable<void> end_by_itself(std::shared_ptr<service::ServiceState> state,
                                           std::optional<service::StopReason> reason, bool fail,
                                           service::ShutdownSignal) {
  // Recorded before the throw, so a given reason is already in place when the loop fails.
  if (reason) service::record_stop_reason(*state, *reason);
  if (fail) throw std::runtime_error("run loop broke");
  co_return;
}

boost::asio::awaitable<void> wait_for_shutdown(service::ShutdownSignal signal) {
  auto received = co_await signal.receive();
  (void)received;
}

}  // namespace

RunLoop ending_run_loop(std::shared_ptr<service::ServiceState> state, std::optional<service::StopReason> reason,
                        bool fail) {
  return [state, reason, fail](service::ShutdownSignal signal) {
    return end_by_itself(state, reason, fail, std::move(signal));
  };
}

RunLoop waiting_run_loop() {
  return [](service::ShutdownSignal signal) { return wait_for_shutdown(std::move(signal)); };
}

std::shared_ptr<service::ServiceState> ServiceFixture::install_service(
    std::function<RunLoop(std::shared_ptr<service::ServiceState>)> loop, bool ended) {
  auto test = service::testing::make_test_service();
  // The loop gets the same state as the service, so a reason it records lands where the commands
  // read it.
  auto running = service::spawn_running_service(runtime_.executor(), test.state, loop(test.state));
  run([](AppState& state, service::RunningService running, bool ended) -> boost::asio::awaitable<int> {
    if (ended) {
      // Joined before it is stored: the test then finds a finished service still recorded as
      // running.
      auto outcome = co_await running.join();
      (void)outcome;
    }
    auto main = co_await state.main.lock();
    main->running.emplace(std::move(running));
    // Set while main is locked, together with the record.
    state.service_running = true;
    co_return 0;
  }(*state_, std::move(running), ended));
  return test.state;
}

bool ServiceFixture::has_record() {
  return run([](AppState& state) -> boost::asio::awaitable<bool> {
    auto main = co_await state.main.lock();
    co_return main->running.has_value();
  }(*state_));
}

}  // namespace mirn::app::testing
