#pragma once

// Runs blocking work (files, netlink, D-Bus) in the blocking pool and resumes
// the awaiting coroutine on its own executor with the result. The job
// returns std::expected<T, E>; when the job itself fails (it throws, or the
// pool drops it unrun), the caller receives its own `failure` error instead.
//
// The wait can be abandoned: a terminal cancellation of the awaiting
// coroutine (a request's time limit, a stop) resumes it at once with
// operation_aborted thrown, while the job runs on in the pool to its end.
// Whatever the job holds (permits, handles) therefore goes back when the
// job has ended, never earlier; its result is then dropped.

#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "async/fault_log.h"

namespace mirn::async {

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// The caller's handler, handed out once: to the job's result or to an
// abandonment, whichever comes first. Shared by the pool job and the
// caller's cancellation slot, which live on different threads.
template <class Result, class Handler>
class JobWaiter : public std::enable_shared_from_this<JobWaiter<Result, Handler>> {
 public:
  JobWaiter(Handler handler, typename Result::error_type abandoned)
      : abandoned_(std::move(abandoned)),
        slot_(boost::asio::get_associated_cancellation_slot(handler)),
        executor_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                      boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  // Called on the caller's executor, before the job is posted.
  void allow_abandon() {
    if (!slot_.is_connected()) return;
    slot_.assign([weak = this->weak_from_this()](boost::asio::cancellation_type type) {
      if ((type & boost::asio::cancellation_type::terminal) == boost::asio::cancellation_type::none) return;
      if (auto waiter = weak.lock()) waiter->abandon();
    });
  }

  // Any thread; only the first delivery reaches the caller. The work on
  // the caller's executor goes with the handler, so an abandoned wait no
  // longer keeps that executor's runtime busy while the job runs on.
  void deliver(std::exception_ptr failure, Result result) {
    auto taken = take();
    if (!taken) return;
    auto executor = std::move(taken->second);
    boost::asio::post(executor, [self = this->shared_from_this(), handler = std::move(taken->first),
                                 failure = std::move(failure), result = std::move(result)]() mutable {
      // On the caller's executor, where the slot is emitted: let go of it
      // before the caller resumes and may reuse it.
      if (self->slot_.is_connected()) self->slot_.clear();
      std::move(handler)(std::move(failure), std::move(result));
    });
  }

 private:
  std::optional<std::pair<Handler, boost::asio::any_io_executor>> take() {
    std::lock_guard lock(mutex_);
    if (!handler_) return std::nullopt;
    std::optional<std::pair<Handler, boost::asio::any_io_executor>> taken;
    taken.emplace(std::move(*handler_), std::move(executor_));
    handler_.reset();
    executor_ = {};
    return taken;
  }

  void abandon() {
    const boost::system::system_error aborted{boost::asio::error::operation_aborted, "abandoned wait for a pool job"};
    // Only the exception counts; the value beside it is never looked at.
    deliver(std::make_exception_ptr(aborted), Result(std::unexpected(abandoned_)));
  }

  typename Result::error_type abandoned_;
  boost::asio::cancellation_slot slot_;
  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

// Owns the job until it has run (or the pool drops it, which delivers the
// failure). The job, and all it holds, is destroyed with the call, in the
// pool, after the result has been handed on.
template <class Result, class Job, class Handler>
class BlockingCall {
 public:
  BlockingCall(Job job, typename Result::error_type failure, std::shared_ptr<JobWaiter<Result, Handler>> waiter)
      : job_(std::move(job)), failure_(std::move(failure)), waiter_(std::move(waiter)) {}
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  ~BlockingCall() {
    if (!ran_) waiter_->deliver(nullptr, Result(std::unexpected(std::move(failure_))));
  }

  void run() {
    ran_ = true;
    try {
      waiter_->deliver(nullptr, std::invoke(job_));
    } catch (...) {
      log_fault(kLogBlockingJobFault, std::current_exception());
      waiter_->deliver(nullptr, Result(std::unexpected(failure_)));
    }
  }

 private:
  Job job_;
  typename Result::error_type failure_;
  std::shared_ptr<JobWaiter<Result, Handler>> waiter_;
  bool ran_ = false;
};

}  // namespace detail

template <class PoolExecutor, class Job>
requires detail::is_expected<std::invoke_result_t<Job&>>::value boost::asio::awaitable<std::invoke_result_t<Job&>>
run_blocking(PoolExecutor pool, Job job, typename std::invoke_result_t<Job&>::error_type failure) {
  using Result = std::invoke_result_t<Job&>;
  auto result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
          [pool](auto handler, Job job, typename Result::error_type failure) {
            using Handler = decltype(handler);
            auto waiter = std::make_shared<detail::JobWaiter<Result, Handler>>(std::move(handler), failure);
            waiter->allow_abandon();
            using Call = detail::BlockingCall<Result, Job, Handler>;
            auto call = std::make_unique<Call>(std::move(job), std::move(failure), std::move(waiter));
            boost::asio::post(pool, [call = std::move(call)]() mutable { call->run(); });
          },
          boost::asio::use_awaitable, std::move(job), std::move(failure));
  co_return result;
}

// What a job that answers a plain value gives when it has no answer: it
// threw (logged as a fault), or the pool dropped it unrun.
struct NoAnswer {};

// For a job whose answer is a plain value (or an expected of its own, taken
// as that value): the same run, with NoAnswer when the job did not answer.
// The g++ 12 rule is kept here once, so that a caller need only bind the
// awaitable and the result to locals.
template <class PoolExecutor, class Job>
[[nodiscard]] boost::asio::awaitable<std::expected<std::invoke_result_t<Job&>, NoAnswer>> run_blocking_answer(
    PoolExecutor pool, Job job) {
  using Answer = std::invoke_result_t<Job&>;
  auto answering = [job = std::move(job)]() mutable -> std::expected<Answer, NoAnswer> { return job(); };
  auto running = run_blocking(std::move(pool), std::move(answering), NoAnswer{});
  auto answered = co_await std::move(running);
  co_return answered;
}

}  // namespace mirn::async
