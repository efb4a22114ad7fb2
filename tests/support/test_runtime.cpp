#include "support/test_runtime.h"

#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

namespace asio = boost::asio;

}  // namespace

TestRuntime::TestRuntime(unsigned threads) {
  running_threads_ = threads;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      io_.run();
      std::lock_guard lock(mutex_);
      --running_threads_;
      thread_ended_.notify_all();
    });
  }
}

TestRuntime::~TestRuntime() { finish(); }

bool TestRuntime::threads_ended_within(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(mutex_);
  return thread_ended_.wait_for(lock, bound, [this] { return running_threads_ == 0; });
}

bool TestRuntime::finish(std::chrono::steady_clock::duration bound) {
  work_.reset();
  const bool ended = threads_ended_within(bound);
  if (!ended) {
    ADD_FAILURE() << "the test runtime's work went on for "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()
                  << " ms after the test let it end; stopped";
    io_.stop();
  }
  threads_.clear();
  return ended;
}

void TestRuntime::stop() {
  work_.reset();
  io_.stop();
  threads_.clear();
}

void TestRuntime::run_to_end(asio::awaitable<void> task) {
  run_on_executor_within(io_.get_executor(), std::move(task), "the end of a task on the test runtime");
}

}  // namespace mirn::testing
