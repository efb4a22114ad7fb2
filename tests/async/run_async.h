#pragma once

// Runs one coroutine to its end on a fresh io_context driven by several
// threads, so the primitives are exercised across threads.

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "support/kept_result.h"

namespace mirn::async::testing {

// Spawns `task` on a fresh io_context and runs it on `threads` threads until
// it is out of work; rethrows what `task` threw (see kept_result.h).
void run_async_to_end(boost::asio::awaitable<void> task, int threads);

template <class T>
T run_async(boost::asio::awaitable<T> task, int threads = 4) {
  return mirn::testing::run_kept(
      std::move(task), [threads](boost::asio::awaitable<void> kept) { run_async_to_end(std::move(kept), threads); });
}

// Lets every other ready handler run once before the caller goes on.
boost::asio::awaitable<void> yield_once();

}  // namespace mirn::async::testing
