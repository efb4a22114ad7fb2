#pragma once

#include <chrono>

namespace mirn::app {

// How long the tray icon waits before it asks a watcher again that refused or failed its registration. A
// panel that takes the watcher's bus name before it exports the watcher answers the first call with an
// error and is ready a moment later, so the first pauses are short; one that keeps refusing is asked
// less and less often, but never less often than kRegistrationRetryLongest, as long as it stays on the bus.
inline constexpr std::chrono::milliseconds kRegistrationRetryFirst{250};
inline constexpr std::chrono::milliseconds kRegistrationRetryLongest{30'000};

// `refusals` counts the refused or failed registrations with this watcher so far, the one just answered
// included (so at least 1).
[[nodiscard]] std::chrono::milliseconds registration_retry_delay(int refusals);

}  // namespace mirn::app
