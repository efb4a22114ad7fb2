#pragma once

// A task's result kept in the caller's place, so that the task itself is a
// void one: spawning it and waiting for it is then compiled once, in the
// runner's source, for every result type (each type spawned costs a test
// source seconds of compile time).

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace mirn::testing {

template <class T>
boost::asio::awaitable<void> kept_result(boost::asio::awaitable<T> task, std::optional<T>& result) {
  result.emplace(co_await std::move(task));
}

// Runs `task` through `run_to_end(awaitable<void>)` and gives its result.
template <class T, class RunToEnd>
T run_kept(boost::asio::awaitable<T> task, RunToEnd&& run_to_end) {
  if constexpr (std::is_void_v<T>) {
    run_to_end(std::move(task));
  } else {
    std::optional<T> result;
    run_to_end(kept_result(std::move(task), result));
    return std::move(*result);
  }
}

}  // namespace mirn::testing
