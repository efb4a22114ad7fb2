#pragma once

// What the program holds of the running window shell: the part that
// passes on the service's reports (events, tooltips), what the desktop
// commands need beyond it, and what the setup step wires into it. The
// shell implements it; the commands and their tests see only this, never
// GTK.

#include <functional>
#include <string>
#include <string_view>

#include "app/page_events/shell_handle.h"
#include "app/reply/page_reply.h"

namespace mirn::app {

// A shell operation the page calls with {"kind":"shell","name":...}; runs
// on the main thread with the arguments as compact JSON and answers once.
using ShellOperation = std::function<void(std::string_view args_json, PageReplySink reply)>;

// Sets the tray icon's tooltip; false when no icon has that id.
using TrayTooltipSetter = std::function<bool(std::string_view tray_id, std::string_view tooltip)>;

// Every call but the three marked main thread only posts to the shell's
// main loop and returns at once: safe from any thread and under any lock.
class DesktopShell : public ShellHandle {
 public:
  // The main loop ends and the process exits with `code`.
  virtual void request_exit(int code) = 0;
  // Shows the main window; focuses it unless it is minimised.
  virtual void show_main_window() = 0;

  // Main thread only. False when the window's permissions do not allow
  // `name` or it is registered already.
  virtual bool register_shell_operation(std::string_view name, ShellOperation operation) = 0;
  // Main thread only: where set_tray_tooltip goes once a tray exists.
  virtual void set_tray_tooltip_setter(TrayTooltipSetter setter) = 0;
  // Main thread only: the activation token of the user's action that will
  // show the window next; the next presentation hands it to the compositor
  // and drops it.
  virtual void set_activation_token(std::string token) = 0;
};

}  // namespace mirn::app
