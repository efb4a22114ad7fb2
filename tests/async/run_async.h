#pragma once

// Runs one coroutine to its end on a fresh io_context driven by several
// threads, so the primitives are exercised across threads.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>
#include <vector>

namespace mirn::async::testing {

template <class T>
T run_async(boost::asio::awaitable<T> task, int threads = 4) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  {
    std::vector<std::jthread> runners;
    for (int i = 0; i < threads; ++i) runners.emplace_back([&io] { io.run(); });
  }
  return result.get();
}

// Lets every other ready handler run once before the caller goes on.
inline boost::asio::awaitable<void> yield_once() {
  const auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace mirn::async::testing
