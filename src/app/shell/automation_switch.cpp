#include "app/shell/automation_switch.h"

#include <unistd.h>

#include <cstdlib>

namespace mirn::app::shell {

bool automation_allowed(std::optional<std::string_view> variable, const ProcessIdentity& identity) noexcept {
  if (variable != "1") return false;
  if (identity.real_uid != identity.effective_uid) return false;
  return !(identity.effective_uid == 0 && identity.started_by_pkexec);
}

bool automation_allowed_here() noexcept {
  const char* variable = std::getenv("MIRN_AUTOMATION");
  const ProcessIdentity identity{
      .real_uid = getuid(), .effective_uid = geteuid(), .started_by_pkexec = std::getenv("PKEXEC_UID") != nullptr};
  return automation_allowed(variable == nullptr ? std::nullopt : std::optional<std::string_view>(variable), identity);
}

}  // namespace mirn::app::shell
