#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/window_operations/operation_result.h"
#include "app/shell/window_operations/test_dialogs.h"

using GtkWindow = struct _GtkWindow;

namespace mirn::app::shell {

struct NamedWindowOperation {
  std::string name;
  WindowOperation run;
};

// The operations the page of the main window may call besides the desktop commands: the folder picker,
// the save dialog, the two-button message box, notifications and the read-only window queries plus
// toggling maximisation. Nothing here moves, resizes, hides, closes or creates windows, reaches files
// or starts processes. With test dialogs the dialogs and notifications are answered from them instead.
// All operations run on the main thread; main_window may return null (then window queries fail).
[[nodiscard]] std::vector<NamedWindowOperation> make_window_operations(std::function<GtkWindow*()> main_window,
                                                                       std::optional<TestDialogs> test_dialogs);

}  // namespace mirn::app::shell
