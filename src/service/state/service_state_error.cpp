#include "service/state/service_state_error.h"

#include <ostream>

namespace mirn::service {

// Each step already words its own failure; the step is kept apart for the
// callers that decide by it.
std::string_view service_state_error_text(const ServiceStateError& error) noexcept { return error.cause; }

std::ostream& operator<<(std::ostream& out, const ServiceStateError& error) {
  return out << service_state_error_text(error);
}

}  // namespace mirn::service
