#pragma once

#include <expected>
#include <system_error>

namespace mirn::platform {

// Holds SIGTERM and SIGINT back from the calling thread and every thread it
// starts afterwards: called first thing in main, before any thread starts.
// Held back, they can never end the process by their default action, not
// even one that comes while the program already stops for another reason;
// the program reads them from open_stop_signal_fd() instead.
[[nodiscard]] std::error_code block_stop_signals() noexcept;

// A non-blocking descriptor that turns readable when SIGTERM or SIGINT is
// pending for the process (after block_stop_signals); the caller owns it.
[[nodiscard]] std::expected<int, std::error_code> open_stop_signal_fd() noexcept;

}  // namespace mirn::platform
