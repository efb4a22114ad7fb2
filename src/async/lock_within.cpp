/*
 * Tries the mutex once, then races a queued wait for it against a timer.
 */
#include "async/lock_within.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mirn::async {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The operators need a result that can be made empty.
asio::awaitable<std::optional<RankedGuard>> locked(RankedMutex& mutex) {
  auto guard = co_await mutex.lock();
  co_return std::optional<RankedGuard>(std::move(guard));
}

}  // namespace

asio::awaitable<std::optional<RankedGuard>> lock_within(RankedMutex& mutex, std::chrono::steady_clock::duration limit) {
  // A lock that is free at once needs no timer, so even a limit of zero can succeed.
  if (auto free = mutex.try_lock()) co_return std::move(free);
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor, limit};
  // The operator cancels the loser and waits for it to end; index 0 means the lock came first, 1
  // the timer.
  auto first = co_await (locked(mutex) || timer.async_wait(asio::use_awaitable));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace mirn::async
