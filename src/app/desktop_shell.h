#pragma once

// What the desktop commands need of the window shell beyond what the
// service needs. Every call only posts to the shell's main loop and returns
// at once: safe from any thread and under any lock.

#include "common/shell_handle.h"

namespace mirn::app {

class DesktopShell : public ShellHandle {
 public:
  // The main loop ends and the process exits with `code`.
  virtual void request_exit(int code) = 0;
  // Shows the main window; focuses it unless it is minimised.
  virtual void show_main_window() = 0;
};

}  // namespace mirn::app
