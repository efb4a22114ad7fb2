#include "async/permit_map.h"

#include <string>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "run_async.h"

namespace mirn::async {
namespace {

namespace asio = boost::asio;
using testing::run_async;

TEST(PermitMap, LimitsEachKeyOnItsOwn) {
  run_async([]() -> asio::awaitable<void> {
    PermitMap<asio::ip::address> map(2);
    const auto a = asio::ip::make_address("192.168.1.10");
    const auto b = asio::ip::make_address("192.168.1.11");
    auto a1 = co_await map.try_acquire(a);
    auto a2 = co_await map.try_acquire(a);
    auto a3 = co_await map.try_acquire(a);
    auto b1 = co_await map.try_acquire(b);
    EXPECT_TRUE(a1 && a2);
    EXPECT_FALSE(a3);
    EXPECT_TRUE(b1);
  }());
}

TEST(PermitMap, NeverKeepsASemaphoreAliveAndPrunesDeadEntries) {
  run_async([]() -> asio::awaitable<void> {
    PermitMap<std::string> map(1);
    std::weak_ptr<Semaphore> first;
    {
      auto permit = co_await map.try_acquire("session-a");
      EXPECT_TRUE(permit);
      first = permit->semaphore();
      auto second = co_await map.try_acquire("session-a");
      EXPECT_FALSE(second);
    }
    // The last permit is gone: so is the semaphore, though its entry waits.
    EXPECT_TRUE(first.expired());
    auto entries = co_await map.entry_count();
    EXPECT_EQ(entries, 1u);

    // The next lookup, even for another key, prunes the dead entry.
    auto other = co_await map.try_acquire("session-b");
    entries = co_await map.entry_count();
    EXPECT_EQ(entries, 1u);

    // The old key starts again with a fresh, full semaphore.
    auto again = co_await map.try_acquire("session-a");
    EXPECT_TRUE(again);
    entries = co_await map.entry_count();
    EXPECT_EQ(entries, 2u);
  }());
}

TEST(PermitMap, ASemaphoreHeldOnlyByATakerIsReused) {
  run_async([]() -> asio::awaitable<void> {
    PermitMap<std::string> map(3);
    auto semaphore = co_await map.semaphore_for("k");
    auto held = semaphore->try_acquire();
    auto same = co_await map.semaphore_for("k");
    EXPECT_EQ(semaphore.get(), same.get());
    EXPECT_EQ(same->available_permits(), 2u);
  }());
}

}  // namespace
}  // namespace mirn::async
