/*
 * Checks who may hold AsyncRwLock together and who goes first when tasks have to wait. The first
 * test uses only the try calls; the others queue tasks that append W or R to a string, so the
 * order of entry can be read from it. They run on one thread and yield after spawning, which makes
 * the order of arrival certain.
 */
#include "async/async_rw_lock.h"

#include <string>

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

TEST(AsyncRwLock, ReadersShareAndWriterExcludes) {
  AsyncRwLock lock;
  auto first = lock.try_read();
  auto second = lock.try_read();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(lock.try_write().has_value());
  // The guards live until the end of the test, so both shares have to be given back by hand before
  // a writer can get in.
  first->unlock();
  second->unlock();
  auto writer = lock.try_write();
  EXPECT_TRUE(writer.has_value());
  EXPECT_FALSE(lock.try_read().has_value());
  EXPECT_FALSE(lock.try_write().has_value());
}

// Readers may be inside together, so the lock does not protect the string from two of them
// appending at once. Callers must run this on a single thread.
asio::awaitable<void> take_and_note(AsyncRwLock& lock, bool exclusive, std::string& order) {
  if (exclusive) {
    auto guard = co_await lock.write();
    order += 'W';
  } else {
    auto guard = co_await lock.read();
    order += 'R';
  }
}

TEST(AsyncRwLock, WaitingWriterGoesBeforeLaterReaders) {
  AsyncRwLock lock;
  std::string order;
  run_async(
      [](AsyncRwLock& lock, std::string& order) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        TaskSet tasks(executor);
        auto reader = co_await lock.read();
        tasks.spawn(take_and_note(lock, true, order));
        co_await yield_once();
        // A writer waits, so a new reader must queue behind it instead of
        // joining the reader that holds the lock.
        EXPECT_FALSE(lock.try_read().has_value());
        tasks.spawn(take_and_note(lock, false, order));
        tasks.spawn(take_and_note(lock, false, order));
        co_await yield_once();
        // The first reader still holds the lock, which keeps out the writer and, through it, the
        // two readers queued behind.
        EXPECT_EQ(order, "");
        reader.unlock();
        co_await tasks.join();
      }(lock, order),
      /*threads=*/1);
  EXPECT_EQ(order, "WRR");
}

TEST(AsyncRwLock, CancelledWriterLetsQueuedReadersIn) {
  AsyncRwLock lock;
  std::string order;
  run_async(
      [](AsyncRwLock& lock, std::string& order) -> asio::awaitable<void> {
        auto reader = co_await lock.read();
        const auto executor = co_await asio::this_coro::executor;
        // The writer has a set of its own so that abort_all cancels it without touching the queued
        // reader.
        TaskSet writers(executor);
        TaskSet readers(executor);
        writers.spawn(take_and_note(lock, true, order));
        co_await yield_once();
        readers.spawn(take_and_note(lock, false, order));
        co_await yield_once();
        EXPECT_EQ(order, "");
        writers.abort_all();
        co_await writers.join();
        // The first reader still holds its share here, so nothing is unlocked to wake the queue.
        // The cancelled writer's leaving must itself let the queued reader in, or this join would
        // never finish.
        co_await readers.join();
      }(lock, order),
      /*threads=*/1);
  EXPECT_EQ(order, "R");
}

}  // namespace
}  // namespace mirn::async
