#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "async/oneshot.h"

namespace mirn::api {

// Runs `work` as a task of its own and waits for its result. The wait can
// be cancelled (the guard's time limit cancels it); the task cannot: it
// runs to its end with whatever it holds, so work such as a logout's
// release is never cut half-way. The task's result is dropped when nobody
// waits any more. An exception of the task reaches the waiter.
template <class T>
boost::asio::awaitable<T> run_to_completion(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work) {
  auto [sender, receiver] = async::make_oneshot<std::pair<std::exception_ptr, std::optional<T>>>();
  boost::asio::co_spawn(
      executor,
      [](boost::asio::awaitable<T> work,
         async::OneshotSender<std::pair<std::exception_ptr, std::optional<T>>> sender) -> boost::asio::awaitable<void> {
        try {
          T value = co_await std::move(work);
          sender.send({nullptr, std::move(value)});
        } catch (...) {
          sender.send({std::current_exception(), std::nullopt});
        }
      }(std::move(work), std::move(sender)),
      boost::asio::detached);
  auto outcome = co_await receiver.receive();
  if (!outcome) throw std::runtime_error("spawned work ended without a result");
  if (outcome->first) std::rethrow_exception(outcome->first);
  co_return std::move(*outcome->second);
}

}  // namespace mirn::api
