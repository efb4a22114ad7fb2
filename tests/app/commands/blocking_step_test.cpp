#include "app/commands/blocking_step.h"

#include <expected>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/command_errors/command_texts.h"
#include "common/log.h"
#include "support/recording_log.h"

namespace mirn::app {
namespace {

namespace asio = boost::asio;

constexpr StepFailure kCheckFailure{CommandErrorCode::ShareValidationFailed, texts::kShareValidationFailed,
                                    "share check task"};

std::vector<mirn::testing::RecordedLine> command_lines(const std::vector<mirn::testing::RecordedLine>& lines) {
  std::vector<mirn::testing::RecordedLine> commands;
  for (const auto& line : lines) {
    if (line.target == log::kCommandsTarget) commands.push_back(line);
  }
  return commands;
}

// The step runs on an io_context that the test drives itself, so that a
// case can act between the job's hand-over to the pool and its answer.
template <class Job>
std::future<std::expected<StepAnswer<Job>, CommandError>> spawn_step(asio::io_context& io, asio::any_io_executor pool,
                                                                     Job job) {
  auto stepping = [](asio::any_io_executor pool,
                     Job job) -> asio::awaitable<std::expected<StepAnswer<Job>, CommandError>> {
    auto step = blocking_step(std::move(pool), std::move(job), kCheckFailure);
    auto stepped = co_await std::move(step);
    co_return stepped;
  }(std::move(pool), std::move(job));
  return asio::co_spawn(io, std::move(stepping), asio::use_future);
}

template <class Job>
std::expected<StepAnswer<Job>, CommandError> run_step(Job job) {
  asio::thread_pool pool(1);
  asio::io_context io;
  auto answered = spawn_step(io, pool.get_executor(), std::move(job));
  io.run();
  return answered.get();
}

const CommandError kCheckError = command_error(CommandErrorCode::ShareValidationFailed, texts::kShareValidationFailed);
const std::string kCheckFailureLine =
    std::string(texts::kCommandFailureLog) + " error_code=ShareValidationFailed operation=\"share check task\"";

class BlockingStepTest : public ::testing::Test {
 protected:
  BlockingStepTest() { (void)mirn::testing::recording_log().take(); }
};

TEST_F(BlockingStepTest, AJobsAnswerIsTheStepsValueAndNothingIsLogged) {
  auto stepped = run_step([] { return std::string("checked"); });
  EXPECT_EQ(stepped, std::string("checked"));
  EXPECT_TRUE(mirn::testing::recording_log().take().empty());
}

// The job's own failure is its answer: the caller maps it, the step adds
// no error and no line of its own, even when that failure is a command's.
TEST_F(BlockingStepTest, AJobsOwnErrorIsItsAnswerUntouched) {
  const CommandError own = command_error(CommandErrorCode::SettingsSaveFailed, texts::kTrustedNetworkSaveFailed);
  auto stepped = run_step([own]() -> std::expected<int, CommandError> { return std::unexpected(own); });
  ASSERT_TRUE(stepped.has_value());
  EXPECT_EQ(*stepped, std::unexpected(own));
  EXPECT_TRUE(mirn::testing::recording_log().take().empty());
}

TEST_F(BlockingStepTest, AJobThatThrowsEndsWithTheStepsInternalErrorLoggedOnce) {
  auto stepped = run_step([]() -> int { throw std::runtime_error("/home/user/secret gone"); });
  EXPECT_EQ(stepped, std::unexpected(kCheckError));
  const auto commands = command_lines(mirn::testing::recording_log().take());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].level, spdlog::level::warn);
  EXPECT_EQ(commands[0].text, kCheckFailureLine);
}

TEST_F(BlockingStepTest, AJobThePoolDropsUnrunEndsWithTheSameInternalErrorLoggedOnce) {
  auto pool = std::make_unique<asio::thread_pool>(1);
  pool->stop();
  pool->join();
  asio::io_context io;
  auto answered = spawn_step(io, pool->get_executor(), [] { return 7; });
  io.poll();     // the job is queued on the pool, which runs nothing any more
  pool.reset();  // and drops it unrun
  io.run();
  EXPECT_EQ(answered.get(), std::unexpected(kCheckError));
  const auto commands = command_lines(mirn::testing::recording_log().take());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].text, kCheckFailureLine);
}

}  // namespace
}  // namespace mirn::app
