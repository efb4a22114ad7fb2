#pragma once

// Runs a task on a service's own Runtime, for the tests of what runs on it
// (the running service, its start), where TestRuntime would be a second
// io_context beside the one under test.

#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "service/runtime.h"
#include "support/bounded_wait.h"
#include "support/kept_result.h"

namespace mirn::testing {

// Runs `task` on the runtime and waits for its result (which need not be
// default-constructible, as co_spawn's own result must be), or throws what
// it threw. A task that has not ended within kWaitBound is cancelled and the
// test fails, saying that `what` did not come.
template <class T>
T run_on(service::Runtime& runtime, boost::asio::awaitable<T> task, std::string_view what) {
  return run_kept(std::move(task), [&runtime, what](boost::asio::awaitable<void> kept) {
    run_on_executor_within(runtime.executor(), std::move(kept), what);
  });
}

}  // namespace mirn::testing
