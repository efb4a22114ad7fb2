#include "async/blocking_call.h"
#include "async/task_set.h"
#include "run_async.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace mirn::async {
namespace {

namespace asio = boost::asio;
using testing::run_async;
using testing::yield_once;

enum class CallerError { internal, not_found };

TEST(RunBlocking, RunsInThePoolAndResumesOnTheCallersExecutor) {
  asio::thread_pool pool(2);
  run_async([](asio::thread_pool& pool) -> asio::awaitable<void> {
    const auto caller = co_await asio::this_coro::executor;
    auto result = co_await run_blocking(
        pool.get_executor(),
        [&pool]() -> std::expected<bool, CallerError> {
          return pool.get_executor().running_in_this_thread();
        },
        CallerError::internal);
    EXPECT_EQ(result, true);
    EXPECT_TRUE(caller.target<asio::io_context::executor_type>()->running_in_this_thread());
  }(pool));
}

TEST(RunBlocking, JobErrorsPassThroughAndJobFaultsBecomeTheCallersError) {
  asio::thread_pool pool(1);
  run_async([](asio::thread_pool& pool) -> asio::awaitable<void> {
    auto own_error = co_await run_blocking(
        pool.get_executor(),
        []() -> std::expected<int, CallerError> { return std::unexpected(CallerError::not_found); },
        CallerError::internal);
    EXPECT_EQ(own_error, std::unexpected(CallerError::not_found));

    auto fault = co_await run_blocking(
        pool.get_executor(),
        []() -> std::expected<int, CallerError> { throw std::runtime_error("disk gone"); },
        CallerError::internal);
    EXPECT_EQ(fault, std::unexpected(CallerError::internal));
  }(pool));
}

asio::awaitable<void> call_into(asio::thread_pool& pool, std::expected<std::string, CallerError>& got) {
  got = co_await run_blocking(
      pool.get_executor(), []() -> std::expected<std::string, CallerError> { return "ran"; },
      CallerError::internal);
}

TEST(RunBlocking, AJobThePoolDropsUnrunAnswersWithTheCallersError) {
  auto result = run_async([]() -> asio::awaitable<std::expected<std::string, CallerError>> {
    auto pool = std::make_unique<asio::thread_pool>(1);
    pool->stop();
    pool->join();
    std::expected<std::string, CallerError> got = "not answered";
    const auto executor = co_await asio::this_coro::executor;
    TaskSet tasks(executor);
    tasks.spawn(call_into(*pool, got));
    co_await yield_once();
    pool.reset();  // drops the queued job without running it
    co_await tasks.join();
    co_return got;
  }(), /*threads=*/1);
  EXPECT_EQ(result, std::unexpected(CallerError::internal));
}

}  // namespace
}  // namespace mirn::async
