#pragma once

using WebKitWebContext = struct _WebKitWebContext;

namespace mirn::app::shell {

struct ShellCore;

// Lets WebKitWebDriver start sessions on `web_context`; every session gets
// the main window's view and reports the application as "mirn".
void allow_automation(ShellCore& core, WebKitWebContext* web_context);

}  // namespace mirn::app::shell
