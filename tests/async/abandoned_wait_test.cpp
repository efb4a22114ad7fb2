// A wait still queued when its io_context is destroyed: the context's end
// destroys the waiting coroutine (nothing leaks, the frame's objects are
// released), and the primitive, used afterwards, neither resumes it nor
// touches the dead context.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "async/async_mutex.h"
#include "async/async_rw_lock.h"
#include "async/oneshot.h"
#include "async/semaphore.h"
#include "async/watch.h"

namespace mirn::async {
namespace {

namespace asio = boost::asio;

// What a waiting coroutine owns: the primitive it waits on (so that the
// frame and the primitive keep each other alive unless the frame is
// destroyed) and a token whose release shows that the frame went.
struct FrameOwnership {
  std::shared_ptr<void> primitive;
  std::shared_ptr<int> token = std::make_shared<int>(0);
};

struct AbandonedCase {
  std::string name;
  // Starts one wait that cannot complete yet; `resumed` is set should it
  // ever be resumed. Answers what the waiting frame owns and what to do with
  // the primitive once the context is gone.
  std::function<std::function<void()>(asio::io_context&, FrameOwnership&, bool& resumed)> start;
};

void PrintTo(const AbandonedCase& c, std::ostream* out) { *out << c.name; }

template <class Wait>
void spawn_waiter(asio::io_context& io, FrameOwnership owned, bool& resumed, Wait wait) {
  asio::co_spawn(
      io,
      [](FrameOwnership owned, bool& resumed, Wait wait) -> asio::awaitable<void> {
        const FrameOwnership kept = std::move(owned);  // lives in the frame until it ends
        co_await wait();
        resumed = true;
      }(std::move(owned), resumed, std::move(wait)),
      asio::detached);
}

std::vector<AbandonedCase> abandoned_cases() {
  return {
      {"mutex_lock",
       [](asio::io_context& io, FrameOwnership& owned, bool& resumed) -> std::function<void()> {
         auto mutex = std::make_shared<AsyncMutex>();
         auto held = std::make_shared<std::optional<AsyncMutexGuard>>(mutex->try_lock());
         owned.primitive = mutex;
         spawn_waiter(io, owned, resumed,
                      [mutex]() -> asio::awaitable<void> { [[maybe_unused]] auto guard = co_await mutex->lock(); });
         return [held] { held->reset(); };
       }},
      {"rw_lock_write_behind_a_reader",
       [](asio::io_context& io, FrameOwnership& owned, bool& resumed) -> std::function<void()> {
         auto lock = std::make_shared<AsyncRwLock>();
         auto reader = std::make_shared<std::optional<AsyncRwLock::Guard>>(lock->try_read());
         owned.primitive = lock;
         spawn_waiter(io, owned, resumed,
                      [lock]() -> asio::awaitable<void> { [[maybe_unused]] auto guard = co_await lock->write(); });
         return [reader] { reader->reset(); };
       }},
      {"semaphore_acquire",
       [](asio::io_context& io, FrameOwnership& owned, bool& resumed) -> std::function<void()> {
         auto semaphore = Semaphore::create(1);
         auto taken = std::make_shared<std::optional<Permit>>(semaphore->try_acquire());
         owned.primitive = semaphore;
         spawn_waiter(io, owned, resumed, [semaphore]() -> asio::awaitable<void> {
           [[maybe_unused]] auto permit = co_await semaphore->acquire();
         });
         return [taken] { taken->reset(); };
       }},
      {"oneshot_receive",
       [](asio::io_context& io, FrameOwnership& owned, bool& resumed) -> std::function<void()> {
         auto [sender, receiver] = make_oneshot<int>();
         auto shared_receiver = std::make_shared<OneshotReceiver<int>>(std::move(receiver));
         auto shared_sender = std::make_shared<OneshotSender<int>>(std::move(sender));
         owned.primitive = shared_receiver;
         spawn_waiter(io, owned, resumed, [shared_receiver]() -> asio::awaitable<void> {
           [[maybe_unused]] auto value = co_await shared_receiver->receive();
         });
         return [shared_sender] { EXPECT_FALSE(shared_sender->send(7)); };
       }},
      {"watch_changed",
       [](asio::io_context& io, FrameOwnership& owned, bool& resumed) -> std::function<void()> {
         auto [sender, receiver] = make_watch<int>(0);
         auto shared_receiver = std::make_shared<WatchReceiver<int>>(std::move(receiver));
         auto shared_sender = std::make_shared<WatchSender<int>>(std::move(sender));
         owned.primitive = shared_receiver;
         spawn_waiter(io, owned, resumed, [shared_receiver]() -> asio::awaitable<void> {
           [[maybe_unused]] auto changed = co_await shared_receiver->changed();
         });
         return [shared_sender] { shared_sender->send(1); };
       }},
  };
}

class AbandonedWait : public ::testing::TestWithParam<AbandonedCase> {};

TEST_P(AbandonedWait, DestroyedContextDestroysTheQueuedWaiter) {
  FrameOwnership owned;
  const std::weak_ptr<int> token = owned.token;
  std::weak_ptr<void> primitive;
  bool resumed = false;
  std::function<void()> afterwards;
  {
    asio::io_context io;
    afterwards = GetParam().start(io, owned, resumed);
    primitive = owned.primitive;
    owned = {};
    io.poll();  // the waiter reaches the queue and stays there
    ASSERT_FALSE(token.expired()) << "the wait ended before the context went";
  }
  EXPECT_TRUE(token.expired()) << "the waiting frame outlived its context";
  // What would have woken the waiter now finds nobody to resume.
  afterwards();
  afterwards = nullptr;
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(primitive.expired()) << "the primitive and its waiter keep each other alive";
}

INSTANTIATE_TEST_SUITE_P(Primitives, AbandonedWait, ::testing::ValuesIn(abandoned_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AbandonedWaits, EveryWaiterQueuedOnTheContextGoesWithIt) {
  const auto cases = abandoned_cases();
  std::vector<std::weak_ptr<int>> tokens;
  std::deque<bool> resumed;
  std::vector<std::function<void()>> afterwards;
  {
    asio::io_context io;
    // Two waiters of each kind, all queued on the one context at once.
    for (int round = 0; round < 2; ++round) {
      for (const auto& c : cases) {
        FrameOwnership owned;
        tokens.push_back(owned.token);
        afterwards.push_back(c.start(io, owned, resumed.emplace_back(false)));
      }
    }
    io.poll();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      ASSERT_FALSE(tokens[i].expired()) << cases[i % cases.size()].name << " ended before the context went";
    }
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_TRUE(tokens[i].expired()) << cases[i % cases.size()].name << " outlived its context";
  }
  for (auto& after : afterwards) after();
  for (bool was_resumed : resumed) EXPECT_FALSE(was_resumed);
}

}  // namespace
}  // namespace mirn::async
