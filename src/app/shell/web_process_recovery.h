#pragma once

namespace mirn::app::shell {

struct ShellCore;

// Follows the end of the main view's web process: logs it with its reason
// and loads the page again, so that it reads everything anew; a process
// that keeps ending leaves a plain message in the window instead.
void install_web_process_recovery(ShellCore& core);

}  // namespace mirn::app::shell
