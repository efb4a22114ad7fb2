#include "service/run_loop/idle_stop.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "service/state/journal.h"
#include "service/state/service_state.h"
#include "service/state/test_service.h"

namespace mirn::service {
namespace {

using namespace std::chrono_literals;
using service::testing::make_test_service;
using service::testing::run_async;

struct IdleCase {
  std::optional<std::uint32_t> minutes;
  std::int64_t now;
  std::int64_t last_activity;
  bool elapsed;
};

TEST(IdleTimeElapsed, ComparesTheSignedSpanWithTheIdleTime) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  const IdleCase cases[] = {
      {std::nullopt, 1'000'000, 0, false},
      {0, 1'000, 1'000, true},
      {0, 999, 1'000, false},  // the wall clock went back
      {1, 1'059, 1'000, false},
      {1, 1'060, 1'000, true},
      {std::numeric_limits<std::uint32_t>::max(), highest, 0, true},
      {1, highest, -10, true},
      {0, lowest, 10, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idle_time_elapsed(c.minutes, c.now, c.last_activity), c.elapsed)
        << "minutes " << c.minutes.value_or(-1) << ", now " << c.now << ", last " << c.last_activity;
  }
}

TEST(IdleStopDue, NeverWithoutAnIdleTime) {
  auto test = make_test_service();
  test.clock->advance(24h * 365);
  EXPECT_FALSE(run_async(idle_stop_due(*test.state)));
}

TEST(IdleStopDue, AnActiveTransferHoldsItOffUntilItEnds) {
  settings::EffectiveSettings settings;
  settings.idle_timeout_minutes = 5;
  auto test = make_test_service(std::move(settings));
  auto& state = *test.state;
  test.clock->advance(4min + 59s);
  EXPECT_FALSE(run_async(idle_stop_due(state)));
  test.clock->advance(1s);
  EXPECT_TRUE(run_async(idle_stop_due(state)));

  run_async(start_transfer(state, "t", "s", TransferDirection::download, "a.bin", 10));
  // However old the last activity is.
  state.last_activity.store(0);
  EXPECT_FALSE(run_async(idle_stop_due(state)));
  run_async(update_transfer(state, "t", 10, TransferState::complete));
  test.clock->advance(4min + 59s);
  EXPECT_FALSE(run_async(idle_stop_due(state))) << "the transfer's end counts as activity";
  test.clock->advance(1s);
  EXPECT_TRUE(run_async(idle_stop_due(state)));
}

}  // namespace
}  // namespace mirn::service
