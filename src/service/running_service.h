#pragma once

// The record of one running transfer service: the sending half of its
// shutdown signal, the shared ServiceState, and the handle of the task that
// runs its run loop. Whoever holds it decides when the service stops;
// dropping it without a request also stops the service (the run loop sees
// its shutdown sender gone).

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/shutdown_signal.h"

namespace mirn::service {

struct ServiceState;

// How the run-loop task ended. A task that threw, or ended by cancellation,
// ended abnormally.
struct RunLoopOutcome {
  std::exception_ptr failure;  // none: the run loop returned normally

  bool normal() const noexcept { return !failure; }
};

class RunningService {
 public:
  struct Task;

  RunningService(ShutdownSender shutdown, std::shared_ptr<ServiceState> state, std::shared_ptr<Task> task);
  RunningService(RunningService&&) noexcept;
  RunningService& operator=(RunningService&&) noexcept;
  ~RunningService();

  const std::shared_ptr<ServiceState>& state() const noexcept { return state_; }

  // Sends the shutdown signal, once. False when it was sent before or the
  // run loop no longer listens (it has ended). Not for concurrent callers:
  // the record's owner calls it.
  bool request_shutdown();

  // True once the run-loop task has ended; never waits.
  bool finished() const;

  // Waits for the run-loop task to end. Several joins may wait at once.
  boost::asio::awaitable<RunLoopOutcome> join();

  // As join, but gives up after `limit`: none when the task was still
  // running then.
  boost::asio::awaitable<std::optional<RunLoopOutcome>> join_within(std::chrono::steady_clock::duration limit);

  // Asks the run-loop task to cancel: it ends at its next suspension point,
  // with an abnormal outcome. Returns at once; nothing when it has ended.
  void cancel();

 private:
  // Lives here, not in the task: dropping the record must drop the sender.
  std::optional<ShutdownSender> shutdown_;
  std::shared_ptr<ServiceState> state_;
  std::shared_ptr<Task> task_;
};

// Spawns `run_loop` on `executor` as the run-loop task of `state` and gives
// the record that holds the matching shutdown sender. `run_loop` must end
// when its shutdown signal fires or its sender is dropped.
RunningService spawn_running_service(const boost::asio::any_io_executor& executor, std::shared_ptr<ServiceState> state,
                                     std::function<boost::asio::awaitable<void>(ShutdownSignal)> run_loop);

}  // namespace mirn::service
