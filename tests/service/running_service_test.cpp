#include "service/running_service.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "service/runtime.h"
#include "support/run_on_runtime.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using mirn::testing::run_on;

// A run loop that ignores its shutdown signal until cancelled.
asio::awaitable<void> deaf_run_loop(ShutdownSignal) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer forever{executor, 24h};
  co_await forever.async_wait(asio::use_awaitable);
}

asio::awaitable<void> obedient_run_loop(ShutdownSignal shutdown) {
  auto received = co_await shutdown.receive();
  (void)received;
}

TEST(RunningServiceTest, JoinsANormalEndAndCancelsADeafRunLoop) {
  Runtime runtime{RuntimeSize{2, 1}};
  auto obedient = spawn_running_service(runtime.executor(), nullptr, obedient_run_loop);
  EXPECT_FALSE(obedient.finished());
  EXPECT_TRUE(obedient.request_shutdown());
  EXPECT_FALSE(obedient.request_shutdown());
  EXPECT_TRUE(run_on(runtime, obedient.join(), "the end of a run loop that heeds its shutdown").normal());
  EXPECT_TRUE(obedient.finished());
  EXPECT_TRUE(run_on(runtime, obedient.join(), "a second join of an ended run loop").normal());

  auto deaf = spawn_running_service(runtime.executor(), nullptr, deaf_run_loop);
  deaf.request_shutdown();
  auto waited = run_on(runtime, deaf.join_within(20ms), "the end of a join with a bound");
  EXPECT_FALSE(waited.has_value());
  EXPECT_FALSE(deaf.finished());
  deaf.cancel();
  auto outcome = run_on(runtime, deaf.join(), "the end of a cancelled run loop");
  EXPECT_FALSE(outcome.normal());
  EXPECT_TRUE(deaf.finished());
}

asio::awaitable<void> reporting_run_loop(ShutdownSignal shutdown, std::shared_ptr<std::promise<bool>> ended) {
  auto received = co_await shutdown.receive();
  ended->set_value(received.has_value());
}

TEST(RunningServiceTest, DroppingTheRecordStopsTheRunLoop) {
  Runtime runtime{RuntimeSize{1, 1}};
  auto ended = std::make_shared<std::promise<bool>>();
  auto future = ended->get_future();
  {
    auto running = spawn_running_service(runtime.executor(), nullptr, [ended](ShutdownSignal shutdown) {
      return reporting_run_loop(std::move(shutdown), ended);
    });
  }
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(future.get());  // no request: the sender was dropped
}

}  // namespace
}  // namespace mirn::service
