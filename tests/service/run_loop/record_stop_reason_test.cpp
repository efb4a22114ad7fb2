#include "service/run_loop/record_stop_reason.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "service/state/service_state.h"
#include "support/manual_clock.h"

namespace mirn::service {
namespace {

using mirn::testing::ManualClock;

std::shared_ptr<ServiceState> fresh_state() {
  ServiceStateInputs inputs;
  inputs.clock = std::make_shared<ManualClock>();
  return std::make_shared<ServiceState>(std::move(inputs));
}

TEST(StopReasonTest, StartsAbsentAndTheLastWriterWins) {
  auto state = fresh_state();
  EXPECT_EQ(read_stop_reason(*state), std::nullopt);
  record_stop_reason(*state, StopReason::idle);
  record_stop_reason(*state, StopReason::network_lost);
  EXPECT_EQ(read_stop_reason(*state), StopReason::network_lost);
}

TEST(StopReasonTest, OnlyAFailedRunLoopRecordsAnUnexpectedEnd) {
  auto state = fresh_state();
  service_ended_unexpectedly(*state, nullptr);
  EXPECT_EQ(read_stop_reason(*state), std::nullopt) << "a normal end leaves the reason alone";
  record_stop_reason(*state, StopReason::idle);
  service_ended_unexpectedly(*state, std::make_exception_ptr(std::runtime_error{"boom"}));
  EXPECT_EQ(read_stop_reason(*state), StopReason::ended_unexpectedly);
}

}  // namespace
}  // namespace mirn::service
