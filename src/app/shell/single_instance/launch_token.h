#pragma once

#include <string>

namespace mirn::app::shell {

// The activation token the launcher gave this start, which lets the compositor raise the window for it:
// XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11 startup notification). Both are taken out of the
// environment, so that no child (the web view's helpers, an elevated firewall run) inherits a token meant for this
// start; a later start hands it to the first instance, a first instance presents its window with it. Empty when
// there is none or it is no activation token (instance_request.h). Call before any thread starts: it changes the
// environment.
[[nodiscard]] std::string take_launch_token();

}  // namespace mirn::app::shell
