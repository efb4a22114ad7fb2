#include "support/test_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A cancelled task unwinds with the handlers that are ready at once.
constexpr auto kCancelBound = 5s;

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

// The cancellation is emitted on the runtime's threads, where the task's
// frame installs and clears its handlers; the task is idle by then.
void TestRuntime::run_to_end(asio::awaitable<void> task) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto ended = asio::co_spawn(io_, std::move(task), asio::bind_cancellation_slot(cancel->slot(), asio::use_future));
  if (ended.wait_for(kWaitBound) == std::future_status::ready) return ended.get();
  asio::post(io_, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  if (ended.wait_for(kCancelBound) != std::future_status::ready) {
    // Its frame would outlive the locals it refers to: nothing is safe now.
    std::fputs("a task on the test runtime did not end within its bound, nor when cancelled\n", stderr);
    std::abort();
  }
  wait_expired("the end of a task on the test runtime");
}

}  // namespace mirn::testing
