#pragma once

// One blocking step of a desktop command: a job in the blocking pool (a
// file, a netlink dump, an elevated child) awaited by the command. The job
// answers whatever it finds, its own failures included; a job that gives
// no answer at all (it threw, or the pool dropped it unrun) ends the
// command with the step's internal error, logged once like every other.
//
// A caller awaits the step where it calls it, with a job and a failure it
// built in statements of their own, and binds the result to a local:
//
//   auto checked = co_await blocking_step(state.blocking_pool(), std::move(job), kShareCheckFailure);
//   if (!checked) co_return std::unexpected(std::move(checked.error()));

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/command_errors/command_error.h"
#include "async/blocking_call.h"

namespace mirn::app {

// The error a step ends its command with when its job gave no answer: the
// code and sentence the page receives, the operation label the log names.
struct StepFailure {
  CommandErrorCode code;
  std::string_view message;
  std::string_view operation;
};

template <class Job>
using StepAnswer = std::invoke_result_t<Job&>;

template <class Job>
[[nodiscard]] boost::asio::awaitable<std::expected<StepAnswer<Job>, CommandError>> blocking_step(
    boost::asio::any_io_executor pool, Job job, StepFailure failure) {
  auto answered = co_await async::run_blocking_answer(std::move(pool), std::move(job));
  if (!answered) {
    co_return std::unexpected(
        internal_command_error(failure.code, failure.message, failure.operation, answered.error()));
  }
  // In place: an answer that is itself an expected is the step's value, never
  // converted into the step's own result.
  co_return std::expected<StepAnswer<Job>, CommandError>(std::in_place, std::move(*answered));
}

}  // namespace mirn::app
