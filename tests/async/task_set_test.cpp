#include "async/task_set.h"

#include <atomic>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "run_async.h"
#include "support/recording_log.h"

namespace mirn::async {
namespace {

namespace asio = boost::asio;
using testing::run_async;
using testing::yield_once;

asio::awaitable<void> wait_forever(std::shared_ptr<std::atomic<int>> aborted) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer never(executor, asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) aborted->fetch_add(1);
}

TEST(TaskSet, AbortEndsTasksBlockedInWaits) {
  auto aborted = std::make_shared<std::atomic<int>>(0);
  run_async([](auto aborted) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    for (int i = 0; i < 5; ++i) tasks.spawn(wait_forever(aborted));
    EXPECT_EQ(tasks.size(), 5u);
    tasks.abort_all();
    co_await tasks.join();
    EXPECT_EQ(tasks.size(), 0u);
  }(aborted));
  EXPECT_EQ(aborted->load(), 5);
}

asio::awaitable<void> fail() {
  throw std::runtime_error("task fault");
  co_return;
}

asio::awaitable<void> note(std::shared_ptr<std::atomic<int>> ran) {
  ran->fetch_add(1);
  co_return;
}

asio::awaitable<void> wait_until_aborted() {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer never(executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);  // throws operation_aborted
}

// The fault is logged once, where the task ends; an aborted task is no fault.
TEST(TaskSet, ThrowingTaskLeavesTheSetIsLoggedOnceAndOthersRun) {
  auto& log = mirn::testing::recording_log();
  (void)log.take();
  auto ran = std::make_shared<std::atomic<int>>(0);
  run_async([](auto ran) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    tasks.spawn(fail());
    tasks.spawn(note(ran));
    co_await tasks.join();
    tasks.spawn(wait_until_aborted());
    co_await yield_once();
    tasks.abort_all();
    co_await tasks.join();
  }(ran));
  EXPECT_EQ(ran->load(), 1);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, log::kServiceTarget);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].text, "Task ended with a fault error=task fault");
}

TEST(TaskSet, JoinOnAnEmptySetReturnsAtOnce) {
  run_async([]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    co_await tasks.join();
  }());
}

TEST(TaskSet, DestroyingTheSetAbortsItsTasks) {
  auto aborted = std::make_shared<std::atomic<int>>(0);
  // run_async returns only once the io_context runs out of work, so the
  // task must have been ended by the set's destruction.
  run_async([](auto aborted) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    tasks.spawn(wait_forever(aborted));
    co_await yield_once();
  }(aborted));
  EXPECT_EQ(aborted->load(), 1);
}

}  // namespace
}  // namespace mirn::async
