#pragma once

// The io_context a test runs a service or coroutines on, driven by a few
// threads of its own from construction to the end of the test.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "support/bounded_wait.h"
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
  // what it threw); tasks it spawned may run on. A task that has not ended
  // within kWaitBound is cancelled and fails the test (WaitExpired).
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_kept(std::move(task), [this](boost::asio::awaitable<void> kept) { run_to_end(std::move(kept)); });
  }

  // Lets the threads end once nothing is left to run, and joins them. Work
  // that goes on for longer than `bound` fails the test and is stopped, as
  // by stop(); false then.
  bool finish(std::chrono::steady_clock::duration bound = kWaitBound);

  // Ends the threads at once; handlers not yet run stay unrun until the
  // io_context is destroyed.
  void stop();

 private:
  // Spawns `task` and waits for its end (see kept_result.h).
  void run_to_end(boost::asio::awaitable<void> task);
  bool threads_ended_within(std::chrono::steady_clock::duration bound);

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::mutex mutex_;
  std::condition_variable thread_ended_;
  unsigned running_threads_ = 0;
  std::vector<std::jthread> threads_;
};

}  // namespace mirn::testing
