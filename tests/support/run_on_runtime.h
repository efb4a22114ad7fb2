#pragma once

// Runs a task on a service's own Runtime, for the tests of what runs on it
// (the running service, its start), where TestRuntime would be a second
// io_context beside the one under test.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "service/runtime.h"
#include "support/kept_result.h"

namespace mirn::testing {

// Runs `task` on the runtime and waits for its result (which need not be
// default-constructible, as co_spawn's own result must be), or throws what
// it threw.
template <class T>
T run_on(service::Runtime& runtime, boost::asio::awaitable<T> task) {
  return run_kept(std::move(task), [&runtime](boost::asio::awaitable<void> kept) {
    boost::asio::co_spawn(runtime.executor(), std::move(kept), boost::asio::use_future).get();
  });
}

}  // namespace mirn::testing
