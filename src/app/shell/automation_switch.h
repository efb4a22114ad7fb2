#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace mirn::app::shell {

struct ProcessIdentity {
  uid_t real_uid;
  uid_t effective_uid;
  bool started_by_pkexec;  // PKEXEC_UID is set
};

// MIRN_AUTOMATION=1 lets WebKitWebDriver drive the window, except in a
// process that runs elevated: a driver must never control a program with
// rights its user does not have.
bool automation_allowed(std::optional<std::string_view> variable, const ProcessIdentity& identity) noexcept;

// The same decision from this process's environment and identity.
bool automation_allowed_here() noexcept;

}  // namespace mirn::app::shell
