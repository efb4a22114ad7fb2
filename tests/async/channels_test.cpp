#include <atomic>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/oneshot.h"
#include "async/task_set.h"
#include "async/watch.h"
#include "run_async.h"

namespace mirn::async {
namespace {

namespace asio = boost::asio;
using testing::run_async;
using testing::yield_once;

TEST(Oneshot, DeliversAValueSentFromAnotherTask) {
  const std::string got = run_async([]() -> asio::awaitable<std::string> {
    auto channel = make_oneshot<std::string>();
    auto& sender = channel.first;
    auto& receiver = channel.second;
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    tasks.spawn([](OneshotSender<std::string> tx) -> asio::awaitable<void> {
      co_await yield_once();
      EXPECT_TRUE(tx.send("done"));
    }(std::move(sender)));
    auto value = co_await receiver.receive();
    co_await tasks.join();
    co_return value.value_or("closed");
  }());
  EXPECT_EQ(got, "done");
}

TEST(Oneshot, DroppedSenderClosesAndDroppedReceiverRefuses) {
  run_async([]() -> asio::awaitable<void> {
    {
      auto channel = make_oneshot<int>();
      auto& sender = channel.first;
      auto& receiver = channel.second;
      EXPECT_FALSE(receiver.try_receive().has_value());
      { auto gone = std::move(sender); }
      auto value = co_await receiver.receive();
      EXPECT_EQ(value, std::unexpected(ChannelClosed{}));
    }
    {
      auto channel = make_oneshot<int>();
      auto& sender = channel.first;
      auto& receiver = channel.second;
      { auto gone = std::move(receiver); }
      EXPECT_TRUE(sender.is_closed());
      EXPECT_FALSE(sender.send(1));
    }
  }());
}

TEST(Oneshot, AssigningOverAnEndDropsTheChannelItHeld) {
  run_async([]() -> asio::awaitable<void> {
    auto first = make_oneshot<int>();
    auto second = make_oneshot<int>();
    first.first = std::move(second.first);
    // The first channel lost its sender: its receiver must not wait forever.
    const std::optional<std::expected<int, ChannelClosed>> closed = std::unexpected(ChannelClosed{});
    EXPECT_EQ(first.second.try_receive(), closed);
    first.second = std::move(second.second);
    EXPECT_TRUE(first.first.send(7));
    auto delivered = co_await first.second.receive();
    EXPECT_EQ(delivered, 7);

    auto third = make_oneshot<int>();
    auto fourth = make_oneshot<int>();
    third.second = std::move(fourth.second);
    EXPECT_TRUE(third.first.is_closed()) << "its receiver was assigned over";
  }());
}

TEST(Watch, ReceiverSeesTheNewestValueOnceAndClosesAfterSender) {
  run_async([]() -> asio::awaitable<void> {
    auto channel = make_watch<int>(0);
    auto& sender = channel.first;
    auto& receiver = channel.second;
    EXPECT_FALSE(receiver.has_changed());
    sender.send(1);
    sender.send(2);
    // Two sends while away: one change, carrying the newest value.
    auto first_change = co_await receiver.changed();
    EXPECT_TRUE(first_change);
    EXPECT_EQ(receiver.borrow(), 2);
    EXPECT_FALSE(receiver.has_changed());

    auto late = sender.subscribe();
    EXPECT_FALSE(late.has_changed());

    sender.send(3);
    { auto gone = std::move(sender); }
    // The unseen value still arrives; only then does the channel report closed.
    auto last_change = co_await receiver.changed();
    EXPECT_TRUE(last_change);
    EXPECT_EQ(receiver.borrow_and_update(), 3);
    auto after_close = co_await receiver.changed();
    EXPECT_EQ(after_close, std::unexpected(ChannelClosed{}));
  }());
}

asio::awaitable<void> wait_for_true(WatchReceiver<bool> rx, std::shared_ptr<std::atomic<int>> woken) {
  while (!rx.borrow_and_update()) {
    auto change = co_await rx.changed();
    if (!change) co_return;
  }
  woken->fetch_add(1);
}

TEST(Watch, WakesEveryWaitingReceiver) {
  auto woken = std::make_shared<std::atomic<int>>(0);
  run_async([](auto woken) -> asio::awaitable<void> {
    auto channel = make_watch<bool>(false);
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    for (int i = 0; i < 3; ++i) tasks.spawn(wait_for_true(channel.second, woken));
    co_await yield_once();
    channel.first.send(true);
    co_await tasks.join();
  }(woken));
  EXPECT_EQ(woken->load(), 3);
}

}  // namespace
}  // namespace mirn::async
