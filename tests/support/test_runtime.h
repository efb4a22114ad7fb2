#pragma once

// The io_context a test runs a service or coroutines on, driven by a few
// threads of its own from construction to the end of the test.

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "support/kept_result.h"

namespace mirn::testing {

class TestRuntime {
 public:
  explicit TestRuntime(unsigned threads = 2);
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;
  ~TestRuntime();

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Runs `task` on the threads to its end and returns its result (or throws
  // what it threw); tasks it spawned may run on.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_kept(std::move(task), [this](boost::asio::awaitable<void> kept) { run_to_end(std::move(kept)); });
  }

  // Lets the threads end once nothing is left to run, and joins them.
  void finish();

  // Ends the threads at once; handlers not yet run stay unrun until the
  // io_context is destroyed.
  void stop();

 private:
  // Spawns `task` and waits for its end (see kept_result.h).
  void run_to_end(boost::asio::awaitable<void> task);

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::jthread> threads_;
};

}  // namespace mirn::testing
