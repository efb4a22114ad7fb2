#include "async/run_async.h"

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace mirn::async::testing {
namespace {

// The threads that drive run_async's contexts, started once per test
// program: a test makes hundreds of calls, and under the sanitizers starting
// and ending four threads costs far more than most of the coroutines run.
// Each thread takes one context, runs it until it is out of work and comes
// back for the next.
class ContextRunners {
 public:
  static ContextRunners& shared() {
    static ContextRunners runners;
    return runners;
  }

  ContextRunners() = default;
  ContextRunners(const ContextRunners&) = delete;
  ContextRunners& operator=(const ContextRunners&) = delete;

  ~ContextRunners() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // Returns once `threads` threads have each returned from `io.run()`.
  void run(boost::asio::io_context& io, int threads) {
    if (getpid() != owner_) {
      // A forked child (a death test) has none of the parent's threads.
      std::vector<std::jthread> runners;
      for (int i = 0; i < threads; ++i) runners.emplace_back([&io] { io.run(); });
      return;
    }
    std::latch finished{threads};
    {
      std::lock_guard lock(mutex_);
      for (int i = 0; i < threads; ++i) jobs_.push_back({&io, &finished});
      // A context run from inside another one's handler still gets threads
      // of its own.
      while (idle_ < jobs_.size()) {
        threads_.emplace_back([this] { work(); });
        ++idle_;
      }
    }
    wake_.notify_all();
    finished.wait();
  }

 private:
  struct Job {
    boost::asio::io_context* io;
    std::latch* finished;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      const Job job = jobs_.front();
      jobs_.pop_front();
      --idle_;
      lock.unlock();
      job.io->run();
      job.finished->count_down();
      lock.lock();
      ++idle_;
    }
  }

  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void run_async_to_end(boost::asio::awaitable<void> task, int threads) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  ContextRunners::shared().run(io, threads);
  result.get();
}

boost::asio::awaitable<void> yield_once() {
  const auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace mirn::async::testing
