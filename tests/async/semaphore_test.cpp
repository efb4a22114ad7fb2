#include "async/semaphore.h"

#include <atomic>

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

TEST(Semaphore, TryAcquireCountsAndPermitsReturnOnDrop) {
  auto semaphore = Semaphore::create(2);
  auto a = semaphore->try_acquire();
  auto b = semaphore->try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(semaphore->try_acquire());
  a.reset();
  EXPECT_EQ(semaphore->available_permits(), 1u);
  auto moved = std::move(*b);
  b.reset();  // a moved-from permit gives nothing back
  EXPECT_EQ(semaphore->available_permits(), 1u);
  moved.release();
  EXPECT_EQ(semaphore->available_permits(), 2u);
}

TEST(Semaphore, SharedPermitReturnsWhenLastHolderLetsGo) {
  auto semaphore = Semaphore::create(1);
  SharedPermit first = share(*semaphore->try_acquire());
  SharedPermit second = first;
  first.reset();
  EXPECT_FALSE(semaphore->try_acquire());
  second.reset();
  EXPECT_TRUE(semaphore->try_acquire());
}

TEST(Semaphore, PermitKeepsItsSemaphoreAlive) {
  std::weak_ptr<Semaphore> weak;
  std::optional<Permit> permit;
  {
    auto semaphore = Semaphore::create(1);
    weak = semaphore;
    permit = semaphore->try_acquire();
  }
  EXPECT_FALSE(weak.expired());
  permit.reset();
  EXPECT_TRUE(weak.expired());
}

asio::awaitable<void> acquire_and_note(std::shared_ptr<Semaphore> semaphore, std::shared_ptr<std::atomic<int>> got,
                                       std::shared_ptr<std::atomic<int>> empty) {
  auto permit = co_await semaphore->acquire();
  (permit ? got : empty)->fetch_add(1);
}

TEST(Semaphore, ClosedSemaphoreRefusesTakersButHeldPermitsStay) {
  auto semaphore = Semaphore::create(2);
  auto held = semaphore->try_acquire();
  semaphore->close();
  EXPECT_TRUE(semaphore->is_closed());
  EXPECT_FALSE(semaphore->try_acquire());
  auto got = std::make_shared<std::atomic<int>>(0);
  auto empty = std::make_shared<std::atomic<int>>(0);
  run_async(acquire_and_note(semaphore, got, empty));
  EXPECT_EQ(empty->load(), 1);
  held.reset();
  EXPECT_FALSE(semaphore->try_acquire());
}

TEST(Semaphore, WaitingAcquireGetsTheNextReturnedPermit) {
  auto semaphore = Semaphore::create(1);
  auto got = std::make_shared<std::atomic<int>>(0);
  auto empty = std::make_shared<std::atomic<int>>(0);
  run_async(
      [](auto semaphore, auto got, auto empty) -> asio::awaitable<void> {
        auto held = semaphore->try_acquire();
        const auto executor = co_await asio::this_coro::executor;
        TaskSet tasks(executor);
        tasks.spawn(acquire_and_note(semaphore, got, empty));
        co_await yield_once();
        EXPECT_EQ(got->load(), 0);
        held.reset();
        // The returned unit went to the waiter, not back to the pool.
        EXPECT_FALSE(semaphore->try_acquire());
        co_await tasks.join();
      }(semaphore, got, empty),
      /*threads=*/1);
  EXPECT_EQ(got->load(), 1);
  EXPECT_EQ(semaphore->available_permits(), 1u);
}

TEST(Semaphore, CloseWakesWaitersEmptyHanded) {
  auto semaphore = Semaphore::create(1);
  auto got = std::make_shared<std::atomic<int>>(0);
  auto empty = std::make_shared<std::atomic<int>>(0);
  run_async([](auto semaphore, auto got, auto empty) -> asio::awaitable<void> {
    auto held = semaphore->try_acquire();
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    for (int i = 0; i < 3; ++i) tasks.spawn(acquire_and_note(semaphore, got, empty));
    co_await yield_once();
    semaphore->close();
    co_await tasks.join();
  }(semaphore, got, empty));
  EXPECT_EQ(empty->load(), 3);
  EXPECT_EQ(got->load(), 0);
}

}  // namespace
}  // namespace mirn::async
