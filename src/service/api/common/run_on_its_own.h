#pragma once

// Work that must finish even when nobody waits for it any more (the phone
// went away, or the request's time limit answered first), such as an
// upload's step or a logout's release: it runs as a task of its own, and
// the handler only waits for its result. Cancelling the handler's wait
// leaves the task running with everything it holds.

#include <exception>
#include <expected>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "async/channel_closed.h"
#include "async/fault_log.h"
#include "async/oneshot.h"

namespace mirn::api {

namespace detail {

template <class T>
boost::asio::awaitable<void> deliver_result(boost::asio::awaitable<T> task, async::OneshotSender<T> sender) {
  T result = co_await std::move(task);
  sender.send(std::move(result));
}

}  // namespace detail

// Starts the task and gives the receiver of its result, for a handler that
// works beside the task before it waits for it.
template <class T>
async::OneshotReceiver<T> start_on_its_own(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  auto [sender, receiver] = async::make_oneshot<T>();
  boost::asio::co_spawn(executor, detail::deliver_result(std::move(task), std::move(sender)),
                        [](std::exception_ptr fault) { async::log_fault(async::kLogTaskFault, fault); });
  return std::move(receiver);
}

// The task's result, or ChannelClosed when the task ended without one (it
// threw; the fault is logged). Throws operation_aborted when the waiting handler is cancelled;
// the task runs on.
template <class T>
[[nodiscard]] boost::asio::awaitable<std::expected<T, async::ChannelClosed>> run_on_its_own(
    boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  auto receiver = start_on_its_own(std::move(executor), std::move(task));
  auto result = co_await receiver.receive();
  co_return result;
}

}  // namespace mirn::api
