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
  std::chrono::milliseconds since_last;
  bool elapsed;
};

TEST(IdleTimeElapsed, ComparesTheWholeSecondsSinceTheLastActivityWithTheIdleTime) {
  const MonotonicTime last{std::chrono::hours{24}};
  const IdleCase cases[] = {
      {std::nullopt, 24h * 365, false},
      {0, 0ms, true},
      {1, 59'999ms, false},  // fractions of a second never count
      {1, 60s, true},
      {1, -1h, false},  // an instant after now counts as none
      {std::numeric_limits<std::uint32_t>::max(), 24h * 365, false},
      // The first count whose seconds do not fit in 32 bits: cut to them, it would be 44 s.
      {71'582'789, 44s, false},
      {71'582'789, 1193046h + 29min, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idle_time_elapsed(c.minutes, last + c.since_last, last), c.elapsed)
        << "minutes " << c.minutes.value_or(-1) << ", since the last activity " << c.since_last.count() << " ms";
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
  state.last_activity.store(MonotonicTime{});
  EXPECT_FALSE(run_async(idle_stop_due(state)));
  run_async(update_transfer(state, "t", 10, TransferState::complete));
  test.clock->advance(4min + 59s);
  EXPECT_FALSE(run_async(idle_stop_due(state))) << "the transfer's end counts as activity";
  test.clock->advance(1s);
  EXPECT_TRUE(run_async(idle_stop_due(state)));
}

TEST(IdleStopDue, AStepOfTheWallClockNeitherEndsNorStretchesTheIdleTime) {
  for (const auto step : {std::chrono::system_clock::duration{2h}, std::chrono::system_clock::duration{-1h}}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::minutes>(step).count());
    settings::EffectiveSettings settings;
    settings.idle_timeout_minutes = 2;
    auto test = make_test_service(std::move(settings));
    auto& state = *test.state;
    run_async(start_transfer(state, "t", "s", TransferDirection::upload, "a.bin", 10));
    run_async(update_transfer(state, "t", 10, TransferState::complete));
    test.clock->step_wall(step);
    test.clock->advance(1min + 59s);
    EXPECT_FALSE(run_async(idle_stop_due(state)));
    test.clock->advance(1s);
    EXPECT_TRUE(run_async(idle_stop_due(state)));
  }
}

}  // namespace
}  // namespace mirn::service
