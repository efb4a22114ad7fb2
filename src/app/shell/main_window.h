#pragma once

namespace mirn::app::shell {

struct ShellCore;

// Creates the window "main" of the context with its web view, shows it and
// loads the page.
void create_main_window(ShellCore& core);

}  // namespace mirn::app::shell
