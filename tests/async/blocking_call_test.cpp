/*
 * Checks how run_blocking and run_blocking_answer carry a job to a thread pool and its outcome
 * back to the waiting coroutine. The job's own value or error comes through unchanged. An
 * exception, or a job dropped before it ran, becomes the error the caller passed in, while
 * run_blocking_answer gives an answer without a value for an exception. Cancelling ends only the
 * wait: a job already running goes on and keeps what it holds.
 */
#include "async/blocking_call.h"

#include <expected>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "async/semaphore.h"
#include "async/task_set.h"
#include "run_async.h"
#include "support/recording_log.h"

namespace mirn::async {
namespace {

namespace asio = boost::asio;
using testing::run_async;
using testing::yield_once;

// The two values keep the sources apart: jobs return not_found themselves, and internal is what
// callers pass in for a job that gave no answer.
enum class CallerError { internal, not_found };

TEST(RunBlocking, RunsInThePoolAndResumesOnTheCallersExecutor) {
  asio::thread_pool pool(2);
  run_async([](asio::thread_pool& pool) -> asio::awaitable<void> {
    const auto caller = co_await asio::this_coro::executor;
    auto result = co_await run_blocking(
        pool.get_executor(),
        [&pool]() -> std::expected<bool, CallerError> { return pool.get_executor().running_in_this_thread(); },
        CallerError::internal);
    // The job answers whether it is on a pool thread, so true proves where it ran.
    EXPECT_EQ(result, true);
    // target gives a pointer only if the executor is exactly of this type, so the check relies on
    // run_async using an io_context.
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
        pool.get_executor(), []() -> std::expected<int, CallerError> { throw std::runtime_error("disk gone"); },
        CallerError::internal);
    EXPECT_EQ(fault, std::unexpected(CallerError::internal));
  }(pool));
}

// An answer that is itself an expected stays the job's answer, its error
// included; only a job that gave none answers NoAnswer.
TEST(RunBlockingAnswer, AnswersWhatTheJobAnswersAndNoAnswerForAJobFault) {
  asio::thread_pool pool(1);
  run_async([](asio::thread_pool& pool) -> asio::awaitable<void> {
    auto running = run_blocking_answer(pool.get_executor(), [] { return std::string("ran"); });
    auto text = co_await std::move(running);
    EXPECT_EQ(text, std::string("ran"));

    using Own = std::expected<int, CallerError>;
    auto failing =
        run_blocking_answer(pool.get_executor(), []() -> Own { return std::unexpected(CallerError::not_found); });
    auto own_error = co_await std::move(failing);
    // The outer expected must hold a value, which in turn holds the job's error. Had the job
    // counted as unanswered, value_or would give Own(7) and the comparison would fail.
    EXPECT_EQ(own_error.value_or(Own(7)), Own(std::unexpected(CallerError::not_found)));

    auto throwing = run_blocking_answer(pool.get_executor(), []() -> int { throw std::runtime_error("disk gone"); });
    auto fault = co_await std::move(throwing);
    EXPECT_FALSE(fault.has_value());
  }(pool));
}

TEST(RunBlocking, AJobFaultIsLoggedOnce) {
  // Whatever was recorded before is taken out first, so that the count below covers this job
  // alone.
  auto& log = mirn::testing::recording_log();
  (void)log.take();
  asio::thread_pool pool(1);
  run_async([](asio::thread_pool& pool) -> asio::awaitable<void> {
    auto fault = co_await run_blocking(
        pool.get_executor(), []() -> std::expected<int, CallerError> { throw std::runtime_error("disk gone"); },
        CallerError::internal);
    EXPECT_FALSE(fault);
  }(pool));
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, log::kServiceTarget);
  EXPECT_EQ(lines[0].text, "Blocking job ended with a fault error=disk gone");
}

// The wait for a job that hangs (a stalled mount) ends at once when the
// waiter is cancelled; the job keeps what it holds until it has ended.
TEST(RunBlocking, AnAbandonedWaitResumesAtOnceAndTheJobGivesBackItsPermitAtItsEnd) {
  // With a single pool thread, the hanging job occupies the whole pool until the latch opens.
  asio::thread_pool pool(1);
  std::latch release{1};
  auto permits = Semaphore::create(1);
  std::promise<std::exception_ptr> ended;
  auto outcome = ended.get_future();
  asio::io_context io;
  asio::cancellation_signal cancel;
  // The permit is moved into the job's closure and comes back only when that closure is destroyed.
  // That makes the count of free permits show whether the job still exists.
  auto job = [&release, permit = permits->try_acquire()]() -> std::expected<int, CallerError> {
    release.wait();
    return 7;
  };
  // The completion handler gets the exception that ended the coroutine, or null if it ended
  // normally. Its bound slot is what lets cancel reach the wait.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto waiting = run_blocking(pool.get_executor(), std::move(job), CallerError::internal);
        auto result = co_await std::move(waiting);
        ADD_FAILURE() << "resumed with a result instead of the abandonment";
        (void)result;
      },
      asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr failure) { ended.set_value(failure); }));
  // Runs what is ready and returns without blocking: the coroutine hands its job to the pool and
  // is left waiting.
  io.poll();
  EXPECT_EQ(permits->available_permits(), 0u);
  cancel.emit(asio::cancellation_type::terminal);
  // The latch is opened only further down, so a wait that held out for the job would block this
  // call forever.
  io.run();  // the job still hangs: only the abandonment can end this run
  auto failure = outcome.get();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(permits->available_permits(), 0u) << "the running job still holds its permit";
  // Must come before the join, which waits for the running job and would otherwise never return.
  release.count_down();
  pool.join();
  // Once join returns, the job has run and its closure is gone, and the permit with it.
  EXPECT_EQ(permits->available_permits(), 1u);
}

// Writes to got only once the wait has an answer, so an unanswered call leaves the caller's
// starting value in place.
asio::awaitable<void> call_into(asio::thread_pool& pool, std::expected<std::string, CallerError>& got) {
  got = co_await run_blocking(
      pool.get_executor(), []() -> std::expected<std::string, CallerError> { return "ran"; }, CallerError::internal);
}

TEST(RunBlocking, AJobThePoolDropsUnrunAnswersWithTheCallersError) {
  auto result = run_async(
      []() -> asio::awaitable<std::expected<std::string, CallerError>> {
        auto pool = std::make_unique<asio::thread_pool>(1);
        // After stop and join the pool has no running threads left, but it can still take a job
        // into its queue, where the job stays unrun.
        pool->stop();
        pool->join();
        // Starts as a value and not as an error, so the final comparison cannot pass unless an
        // answer really arrived.
        std::expected<std::string, CallerError> got = "not answered";
        const auto executor = co_await asio::this_coro::executor;
        TaskSet tasks(executor);
        tasks.spawn(call_into(*pool, got));
        // Gives call_into its turn to queue the job; the pool must still exist at that point.
        co_await yield_once();
        pool.reset();  // drops the queued job without running it
        // Finishes only if destroying the queued job woke its waiter; otherwise the test would
        // hang here.
        co_await tasks.join();
        co_return got;
      }(),
      /*threads=*/1);
  EXPECT_EQ(result, std::unexpected(CallerError::internal));
}

}  // namespace
}  // namespace mirn::async
