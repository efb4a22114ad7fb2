#include "app/window_decisions/tray_registration.h"

#include <chrono>

#include <gtest/gtest.h>

namespace mirn::app {
namespace {

using std::chrono::milliseconds;

TEST(RegistrationRetry, StartsShortGrowsAndStopsAtTheLongestPause) {
  // A watcher that is ready a moment after its first refusal is asked again within a second.
  EXPECT_EQ(registration_retry_delay(1), milliseconds(250));
  EXPECT_EQ(registration_retry_delay(2), milliseconds(500));
  EXPECT_EQ(registration_retry_delay(3), milliseconds(1000));
  milliseconds previous{0};
  int refusals = 1;
  for (; registration_retry_delay(refusals) < kRegistrationRetryLongest; ++refusals) {
    ASSERT_GT(registration_retry_delay(refusals), previous) << refusals;
    previous = registration_retry_delay(refusals);
    ASSERT_LT(refusals, 20) << "the pause never reached its bound";
  }
  // One that keeps refusing is still asked, at the bound, however long it refuses.
  for (const int many : {refusals, refusals + 1, 1000, 1 << 30}) {
    EXPECT_EQ(registration_retry_delay(many), kRegistrationRetryLongest) << many;
  }
}

}  // namespace
}  // namespace mirn::app
