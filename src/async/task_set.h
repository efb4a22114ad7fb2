#pragma once

// A set of spawned tasks that can all be aborted at once (for example every
// connection of the run loop when the service stops). Each task runs on its
// own strand; aborting sends it a terminal cancellation, which its next
// cancellable wait turns into operation_aborted. A task that ends, by any
// path, leaves the set.

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace mirn::async {

class TaskSet {
 public:
  explicit TaskSet(boost::asio::any_io_executor executor);
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  // Aborts the tasks still running; they finish on their own strands.
  ~TaskSet();

  // An exception that escapes a task ends only that task, and is logged
  // (a cancellation is not).
  void spawn(boost::asio::awaitable<void> task);

  void abort_all();

  std::size_t size() const;

  // Waits until the set is empty. Throws boost::system::system_error
  // (operation_aborted) when the awaiting task is cancelled.
  boost::asio::awaitable<void> join();

  class State;

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

}  // namespace mirn::async
