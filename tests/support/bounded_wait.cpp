#include "support/bounded_wait.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace mirn::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A cancelled task unwinds with the handlers that are ready at once.
constexpr auto kCancelBound = 5s;

std::string text_of(std::chrono::steady_clock::duration bound) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

void wait_expired(std::string_view what, std::chrono::steady_clock::duration bound) {
  const std::string text = "waited " + text_of(bound) + " in vain for " + std::string{what};
  ADD_FAILURE() << text;
  throw WaitExpired(text);
}

bool run_until(asio::io_context& io, const std::function<bool()>& done, std::chrono::steady_clock::duration bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  io.restart();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up) return false;
    if (io.run_one_for(give_up - now) > 0) continue;
    // Out of work: what is awaited comes from another thread, if at all.
    if (io.stopped()) {
      io.restart();
      std::this_thread::sleep_for(1ms);
    }
  }
  return true;
}

void run_task_within(asio::io_context& io, asio::awaitable<void> task, std::string_view what,
                     std::chrono::steady_clock::duration bound) {
  asio::cancellation_signal cancel;
  auto ended = asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  const auto has_ended = [&ended] { return ended.wait_for(0s) == std::future_status::ready; };
  if (run_until(io, has_ended, bound)) return ended.get();
  cancel.emit(asio::cancellation_type::terminal);
  if (!run_until(io, has_ended, kCancelBound)) {
    // Its frame would outlive the locals it refers to: nothing is safe now.
    std::fprintf(stderr, "waited %s in vain for %.*s, and the task did not end when cancelled\n",
                 text_of(bound).c_str(), static_cast<int>(what.size()), what.data());
    std::abort();
  }
  wait_expired(what, bound);
}

// The cancellation is emitted on the executor's threads, where the task's
// frame installs and clears its handlers; the task is idle by then.
void run_on_executor_within(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string_view what,
                            std::chrono::steady_clock::duration bound) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto ended =
      asio::co_spawn(executor, std::move(task), asio::bind_cancellation_slot(cancel->slot(), asio::use_future));
  if (ended.wait_for(bound) == std::future_status::ready) return ended.get();
  asio::post(executor, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  if (ended.wait_for(kCancelBound) != std::future_status::ready) {
    // Its frame would outlive the locals it refers to: nothing is safe now.
    std::fprintf(stderr, "waited %s in vain for %.*s, and the task did not end when cancelled\n",
                 text_of(bound).c_str(), static_cast<int>(what.size()), what.data());
    std::abort();
  }
  wait_expired(what, bound);
}

}  // namespace mirn::testing
