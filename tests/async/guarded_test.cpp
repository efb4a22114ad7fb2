#include "async/guarded.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "run_async.h"

namespace mirn::async {
namespace {

namespace asio = boost::asio;
using testing::run_async;

constexpr LockRank kOuterRank{10, "outer"};
constexpr LockRank kInnerRank{20, "inner"};
constexpr LockRank kLeafRank{30, "leaf"};

TEST(AsyncGuarded, ValueIsReachedThroughTheLockAndTryLockSeesItHeld) {
  AsyncGuarded<std::string> guarded(kOuterRank, "start");
  run_async([](AsyncGuarded<std::string>& guarded) -> asio::awaitable<void> {
    {
      auto access = co_await guarded.lock();
      EXPECT_FALSE(guarded.try_lock().has_value()) << "held, so a try must fail";
      access->append("+1");
    }
    auto again = guarded.try_lock();
    EXPECT_TRUE(again.has_value());
    if (again) {
      EXPECT_EQ(**again, "start+1");
    }
  }(guarded));
}

TEST(AsyncGuarded, NestedLocksInRankOrderAreAllowed) {
  RankedMutex gate(kOuterRank);
  AsyncGuarded<int> inner(kInnerRank, 1);
  BlockingGuarded<int> leaf(kLeafRank, 2);
  const int sum =
      run_async([](RankedMutex& gate, AsyncGuarded<int>& inner, BlockingGuarded<int>& leaf) -> asio::awaitable<int> {
        auto held_gate = co_await gate.lock();
        auto held_inner = co_await inner.lock_after(held_gate);
        auto held_leaf = leaf.lock_or_fatal("leaf broken");
        co_return *held_inner + *held_leaf;
      }(gate, inner, leaf));
  EXPECT_EQ(sum, 3);
}

TEST(BlockingGuarded, HolderLeavingByExceptionPoisonsTheLock) {
  BlockingGuarded<int> guarded(kLeafRank, 0);
  try {
    auto access = guarded.lock();
    **access = 5;
    throw std::runtime_error("holder fails half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guarded.lock().has_value());
}

TEST(BlockingGuarded, ReleasedLocksNoLongerCountAsHeld) {
  BlockingGuarded<int> first(kInnerRank, 1);
  BlockingGuarded<int> second(kOuterRank, 2);
  { auto held = first.lock_or_fatal("first broken"); }
  // `first` has been released, so the lower-ranked `second` may follow.
  auto held = second.lock_or_fatal("second broken");
  EXPECT_EQ(*held, 2);
}

#ifndef NDEBUG
using LockOrderDeathTest = ::testing::Test;

TEST_F(LockOrderDeathTest, BlockingLockOutOfRankOrderAbortsNamingBothLocks) {
  BlockingGuarded<int> outer(kOuterRank, 0);
  BlockingGuarded<int> inner(kInnerRank, 0);
  EXPECT_DEATH(
      {
        auto held_inner = inner.lock_or_fatal("inner broken");
        auto held_outer = outer.lock_or_fatal("outer broken");
      },
      R"(lock order violated: "outer" \(rank 10\) taken while holding "inner" \(rank 20\))");
}

TEST_F(LockOrderDeathTest, AsynchronousLockOutOfRankOrderAbortsNamingBothLocks) {
  EXPECT_DEATH(
      {
        AsyncGuarded<int> outer(kOuterRank, 0);
        AsyncGuarded<int> inner(kInnerRank, 0);
        run_async(
            [](AsyncGuarded<int>& outer, AsyncGuarded<int>& inner) -> asio::awaitable<void> {
              auto held_inner = co_await inner.lock();
              auto held_outer = co_await outer.lock_after(held_inner);
            }(outer, inner),
            1);
      },
      R"(lock order violated: "outer" \(rank 10\) taken while holding "inner" \(rank 20\))");
}

TEST_F(LockOrderDeathTest, WaitingForAnAsynchronousLockWithABlockingOneHeldAborts) {
  EXPECT_DEATH(
      {
        BlockingGuarded<int> leaf(kLeafRank, 0);
        AsyncGuarded<int> outer(kOuterRank, 0);
        run_async(
            [](BlockingGuarded<int>& leaf, AsyncGuarded<int>& outer) -> asio::awaitable<void> {
              auto held_leaf = leaf.lock_or_fatal("leaf broken");
              auto held_outer = co_await outer.lock();
            }(leaf, outer),
            1);
      },
      R"(lock order violated: "outer" \(rank 10\) waited for while this thread holds the blocking lock "leaf" \(rank 30\))");
}
#else
TEST(LockOrderDeathTest, NeedsADebugBuild) { GTEST_SKIP() << "lock ranks are checked only when NDEBUG is off"; }
#endif

}  // namespace
}  // namespace mirn::async
