#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/shell/bridge_reply.h"
#include "common/shell_handle.h"

namespace mirn::app::shell {

// A shell operation the page calls with {"kind":"shell","name":...}; runs
// on the main thread with the arguments as compact JSON and answers once.
using ShellOperation = std::function<void(std::string_view args_json, BridgeReplySink reply)>;

// Sets the tray icon's tooltip; false when no icon has that id.
using TrayTooltipSetter = std::function<bool(std::string_view tray_id, std::string_view tooltip)>;

// What the rest of the program holds of the running shell. Every call but
// the two registrations only posts to the main loop and returns at once:
// safe from any thread and under any lock.
class DesktopShellHandle : public ShellHandle {
 public:
  // Ends the main loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;
  // Shows the window "main"; focuses it unless it is minimised.
  virtual void show_main_window() = 0;

  // Main thread only. False when the window's permissions do not allow
  // `name` or it is registered already.
  virtual bool register_shell_operation(std::string_view name, ShellOperation operation) = 0;
  // Main thread only: where set_tray_tooltip goes once a tray exists.
  virtual void set_tray_tooltip_setter(TrayTooltipSetter setter) = 0;
  // Main thread only: the activation token of the user's action that will show the window next; the
  // next presentation hands it to the compositor and drops it.
  virtual void set_activation_token(std::string token) = 0;
};

}  // namespace mirn::app::shell
