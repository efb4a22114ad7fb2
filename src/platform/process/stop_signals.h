#pragma once

#include <system_error>

namespace mirn::platform {

// Holds SIGTERM and SIGINT back from the calling thread: once they stay
// pending, they can no longer end the process by their default action. For
// a program whose handling of them ends with its stop: called on its last
// thread, after the stop and before the handling is removed, so that a
// request which arrives while the program already stops for another reason
// cannot turn its normal exit into a death by signal.
[[nodiscard]] std::error_code block_stop_signals() noexcept;

}  // namespace mirn::platform
