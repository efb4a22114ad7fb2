#include "platform/firewall/process_status.h"

#include <cerrno>

namespace mirn::platform {

FirewallStatusCode firewall_status_of(const ProcessError& error) noexcept {
  switch (error.failure) {
    case ProcessFailure::TimedOut:
      return firewall_status_from_errno(ETIMEDOUT);
    case ProcessFailure::Stopped:
      return firewall_status_from_errno(ECANCELED);
    case ProcessFailure::StartFailed:
    case ProcessFailure::WaitFailed:
      break;
  }
  return firewall_status_from_errno(error.error_number);
}

}  // namespace mirn::platform
