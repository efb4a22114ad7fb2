#include "app/window_decisions/tray_registration.h"

#include <algorithm>

namespace mirn::app {

std::chrono::milliseconds registration_retry_delay(int refusals) {
  auto delay = kRegistrationRetryFirst;
  // Doubling stops at the longest pause, so that no count of refusals can overflow it.
  for (int i = 1; i < refusals && delay < kRegistrationRetryLongest; ++i) delay *= 2;
  return std::min(delay, kRegistrationRetryLongest);
}

}  // namespace mirn::app
