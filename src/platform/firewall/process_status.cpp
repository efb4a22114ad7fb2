#include "platform/firewall/process_status.h"

#include <cerrno>

namespace mirn::platform {

FirewallStatusCode firewall_status_of(const ProcessError& error) noexcept {
  switch (error.failure) {
    case ProcessFailure::timed_out:
      return firewall_status_from_errno(ETIMEDOUT);
    case ProcessFailure::stopped:
      return firewall_status_from_errno(ECANCELED);
    case ProcessFailure::start_failed:
    case ProcessFailure::wait_failed:
      break;
  }
  return firewall_status_from_errno(error.error_number);
}

}  // namespace mirn::platform
