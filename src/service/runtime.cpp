#include "service/runtime.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/fatal.h"

namespace mirn::service {

namespace asio = boost::asio;

struct Runtime::Threads {
  explicit Threads(RuntimeSize size) : pool(std::max(1u, size.blocking_threads)) {
    const unsigned count = std::max(1u, size.io_threads);
    for (unsigned i = 0; i < count; ++i) io_threads.emplace_back([this] { io.run(); });
  }

  asio::io_context io;
  // Keeps the io threads waiting while no task is queued.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running{io.get_executor()};
  std::vector<std::thread> io_threads;
  asio::thread_pool pool;
  std::once_flag shut_down;
  // The shutdown runs on a thread of its own, so that its caller can stop
  // waiting for a pool job that never returns.
  std::promise<void> ended_promise;
  std::shared_future<void> ended = ended_promise.get_future().share();
  std::thread closer;
};

Runtime::Runtime(RuntimeSize size) : threads_(std::make_unique<Threads>(size)) {}

Runtime::~Runtime() {
  shutdown();
  threads_->closer.join();
}

asio::any_io_executor Runtime::executor() const { return threads_->io.get_executor(); }

asio::any_io_executor Runtime::blocking_pool() const { return threads_->pool.get_executor(); }

void Runtime::begin_shutdown() {
  const auto self = std::this_thread::get_id();
  for (const auto& thread : threads_->io_threads) {
    if (thread.get_id() == self) fatal("runtime shut down from one of its own io threads");
  }
  if (threads_->pool.get_executor().running_in_this_thread()) fatal("runtime shut down from its blocking pool");
  std::call_once(threads_->shut_down, [threads = threads_.get()] {
    threads->closer = std::thread([threads] {
      threads->keep_running.reset();
      threads->io.stop();
      for (auto& thread : threads->io_threads) thread.join();
      threads->pool.join();
      threads->ended_promise.set_value();
    });
  });
}

void Runtime::shutdown() {
  begin_shutdown();
  threads_->ended.wait();
}

RuntimeEnd Runtime::shutdown_within(std::chrono::milliseconds bound) {
  begin_shutdown();
  if (threads_->ended.wait_for(bound) == std::future_status::ready) return RuntimeEnd::finished;
  return RuntimeEnd::abandoned;
}

}  // namespace mirn::service
