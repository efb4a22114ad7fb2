#pragma once

// Runs blocking work (files, netlink, D-Bus) in the blocking pool and resumes
// the awaiting coroutine on its own executor with the result. The job
// returns std::expected<T, E>; when the job itself fails (it throws, or the
// pool drops it unrun), the caller receives its own `failure` error instead.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace mirn::async {

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// Owns the caller's handler until a result is delivered; if the pool drops
// the job without running it, the destructor delivers the failure.
template <class Result, class Job, class Handler>
class BlockingCall {
 public:
  BlockingCall(Job job, typename Result::error_type failure, Handler handler)
      : job_(std::move(job)),
        failure_(std::move(failure)),
        handler_(std::move(handler)),
        executor_(boost::asio::prefer(boost::asio::get_associated_executor(*handler_),
                                      boost::asio::execution::outstanding_work.tracked)) {}
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  ~BlockingCall() {
    if (handler_) deliver(Result(std::unexpected(std::move(failure_))));
  }

  void run() {
    try {
      deliver(std::invoke(job_));
    } catch (...) {
      deliver(Result(std::unexpected(failure_)));
    }
  }

 private:
  void deliver(Result result) {
    auto handler = std::move(*handler_);
    handler_.reset();
    boost::asio::post(executor_, [handler = std::move(handler), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
  }

  Job job_;
  typename Result::error_type failure_;
  std::optional<Handler> handler_;
  boost::asio::any_io_executor executor_;
};

}  // namespace detail

template <class PoolExecutor, class Job>
  requires detail::is_expected<std::invoke_result_t<Job&>>::value
boost::asio::awaitable<std::invoke_result_t<Job&>> run_blocking(
    PoolExecutor pool, Job job, typename std::invoke_result_t<Job&>::error_type failure) {
  using Result = std::invoke_result_t<Job&>;
  auto result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
      [pool](auto handler, Job job, typename Result::error_type failure) {
        using Call = detail::BlockingCall<Result, Job, decltype(handler)>;
        auto call = std::make_unique<Call>(std::move(job), std::move(failure), std::move(handler));
        boost::asio::post(pool, [call = std::move(call)]() mutable { call->run(); });
      },
      boost::asio::use_awaitable, std::move(job), std::move(failure));
  co_return result;
}

}  // namespace mirn::async
