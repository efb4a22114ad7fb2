#include "platform/firewall/rule_collection.h"

namespace mirn::platform {

FirewallStatusCode firewall_status_from_errno(int error_number) noexcept {
  return 0x80070000u | (static_cast<FirewallStatusCode>(error_number) & 0xFFFFu);
}

}  // namespace mirn::platform
