/*
 * Checks that AsyncMutex keeps sections exclusive, serves waiters in order and survives a
 * cancelled wait. Coroutines are spawned into a TaskSet inside run_async, and join waits for them
 * before the results are read. yield_once gives other tasks a turn, either to provoke an overlap
 * or to let a waiter reach the queue. The ordering test depends on running with one thread.
 */
#include "async/async_mutex.h"

#include <atomic>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/task_set.h"
#include "run_async.h"

namespace mirn::async {
namespace {

namespace asio = boost::asio;
using testing::run_async;
using testing::yield_once;

struct Shared {
  AsyncMutex mutex;
  int counter = 0;  // plain int: only the async mutex guards it
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

asio::awaitable<void> bump(Shared& shared, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await shared.mutex.lock();
    // fetch_add returns the count from before, so anything but 0 means that another task is
    // already inside.
    if (shared.inside.fetch_add(1) != 0) shared.overlapped = true;
    // Read before the yield and written back after it. If two tasks got in together, both could
    // read 7 and both write 8, and one bump would be lost from the final 800.
    const int seen = shared.counter;
    co_await yield_once();  // resume, maybe on another thread, while holding the lock
    shared.counter = seen + 1;
    shared.inside.fetch_sub(1);
  }
}

TEST(AsyncMutex, KeepsSectionsExclusiveAcrossThreads) {
  Shared shared;
  run_async([](Shared& shared) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    for (int t = 0; t < 16; ++t) tasks.spawn(bump(shared, 50));
    co_await tasks.join();
  }(shared));
  EXPECT_FALSE(shared.overlapped);
  EXPECT_EQ(shared.counter, 16 * 50);
}

// The guard lasts until the coroutine ends, so the next waiter gets its turn only after this one
// has noted its number.
asio::awaitable<void> lock_in_turn(AsyncMutex& mutex, std::vector<int>& order, int me) {
  auto guard = co_await mutex.lock();
  order.push_back(me);
}

TEST(AsyncMutex, GrantsWaitersInArrivalOrder) {
  AsyncMutex mutex;
  std::vector<int> order;
  // One thread: each spawned task queues before the next one starts.
  run_async(
      [](AsyncMutex& mutex, std::vector<int>& order) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        TaskSet tasks(executor);
        // The lock is taken before any task starts, so that all five have to queue and their order
        // can be seen.
        auto first = mutex.try_lock();
        EXPECT_TRUE(first.has_value());
        EXPECT_FALSE(mutex.try_lock().has_value());
        for (int i = 0; i < 5; ++i) {
          tasks.spawn(lock_in_turn(mutex, order, i));
          co_await yield_once();
        }
        // A newcomer's try_lock must not jump the queue once the lock is free.
        first->unlock();
        // The waiters cannot have run yet, since nothing has been awaited since the unlock on this
        // single thread. The refusal therefore comes from the queue itself.
        EXPECT_FALSE(mutex.try_lock().has_value());
        co_await tasks.join();
      }(mutex, order),
      /*threads=*/1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Leaves 1 if the lock was granted, 2 if the wait was aborted and 3 for another system error; 0
// means that no outcome was noted.
asio::awaitable<void> lock_until_aborted(AsyncMutex& mutex, std::atomic<int>& outcome) {
  try {
    auto guard = co_await mutex.lock();
    outcome = 1;
  } catch (const boost::system::system_error& error) {
    outcome = error.code() == asio::error::operation_aborted ? 2 : 3;
  }
}

TEST(AsyncMutex, CancelledWaiterLeavesQueueAndLockStaysUsable) {
  AsyncMutex mutex;
  std::atomic<int> outcome{0};
  run_async([](AsyncMutex& mutex, std::atomic<int>& outcome) -> asio::awaitable<void> {
    auto held = co_await mutex.lock();
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    tasks.spawn(lock_until_aborted(mutex, outcome));
    // Lets the task start waiting first, so that the abort hits a queued waiter and not a task
    // that has yet to begin.
    co_await yield_once();
    tasks.abort_all();
    co_await tasks.join();
  }(mutex, outcome));
  EXPECT_EQ(outcome.load(), 2);
  // The holder's guard went with its coroutine. A cancelled waiter left in the queue could have
  // been handed the lock and kept it from being free here.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace mirn::async
