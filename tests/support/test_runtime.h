#pragma once

// The io_context a test runs a service or coroutines on, driven by a few
// threads of its own from construction to the end of the test.

#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace mirn::testing {

class TestRuntime {
 public:
  explicit TestRuntime(unsigned threads = 2) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;
  ~TestRuntime() { finish(); }

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Runs `task` on the threads to its end and returns its result (or throws
  // what it threw); tasks it spawned may run on.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
    } else {
      return std::move(*boost::asio::co_spawn(io_, boxed(std::move(task)), boost::asio::use_future).get());
    }
  }

  // Lets the threads end once nothing is left to run, and joins them.
  void finish() {
    work_.reset();
    threads_.clear();
  }

  // Ends the threads at once; handlers not yet run stay unrun until the
  // io_context is destroyed.
  void stop() {
    work_.reset();
    io_.stop();
    threads_.clear();
  }

 private:
  // co_spawn's future wants a default-constructible result: carry it in an
  // optional.
  template <class T>
  static boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> task) {
    auto result = co_await std::move(task);
    co_return std::optional<T>{std::move(result)};
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::jthread> threads_;
};

}  // namespace mirn::testing
