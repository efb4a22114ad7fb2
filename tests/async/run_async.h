#pragma once

// Runs one coroutine to its end on a fresh io_context driven by several
// threads, so the primitives are exercised across threads.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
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

}  // namespace mirn::async::testing
