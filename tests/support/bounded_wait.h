#pragma once

// Waits of tests that always end: each has a bound far below CTest's own, so
// that a fault which keeps something from happening fails its case within
// seconds, saying what did not happen, instead of blocking it until CTest
// ends it (and blocking it again on a rerun).

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace mirn::testing {

// How long a test waits for what comes at once when the code is sound: a
// reply over loopback, a task's end, a thread's return. It only keeps a
// broken case from hanging: generous for a starved core, it never judges
// how long the wait took.
inline constexpr std::chrono::seconds kWaitBound{20};

// Thrown where a bounded wait ran out; its text says what did not happen.
class WaitExpired : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Records the failure of the current test ("waited `bound` in vain for
// `what`") and throws it as WaitExpired, so that what waited goes no further.
[[noreturn]] void wait_expired(std::string_view what, std::chrono::steady_clock::duration bound = kWaitBound);

// Runs handlers of `io` on this thread until `done` holds; false once
// `bound` has passed without it.
[[nodiscard]] bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                             std::chrono::steady_clock::duration bound = kWaitBound);

// Spawns `task` on `io` and runs `io` on this thread until the task has
// ended; rethrows what it threw. A task that has not ended within `bound`
// is cancelled (its frame unwinds, as the locals it refers to outlive it)
// and the wait fails with `what`.
void run_task_within(boost::asio::io_context& io, boost::asio::awaitable<void> task, std::string_view what,
                     std::chrono::steady_clock::duration bound = kWaitBound);

// Spawns `task` on `executor`, whose threads run elsewhere, and waits until
// it has ended; rethrows what it threw. A task that has not ended within
// `bound` is cancelled on those threads and the wait fails with `what`.
void run_on_executor_within(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                            std::string_view what, std::chrono::steady_clock::duration bound = kWaitBound);

}  // namespace mirn::testing
