#pragma once

// A fault (an exception nobody caught) that ends a task or a pool job is
// logged once, where that work ends, under the service's log target; the
// caller sees only its usual error or a closed connection.

#include <exception>
#include <string_view>

namespace mirn::async {

inline constexpr std::string_view kLogTaskFault = "Task ended with a fault";
inline constexpr std::string_view kLogBlockingJobFault = "Blocking job ended with a fault";

// Logs "<message> error=<what>" at error level. No fault, and a
// cancellation (operation_aborted), log nothing.
void log_fault(std::string_view message, const std::exception_ptr& fault) noexcept;

}  // namespace mirn::async
