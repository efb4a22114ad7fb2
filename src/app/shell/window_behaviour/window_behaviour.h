#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop_shell.h"
#include "app/shell/single_instance/instance_guard.h"
#include "app/shell/tray/tray_icon.h"
#include "app/window_decisions/window_decisions.h"

namespace mirn::app::shell {

// What the main window does beyond showing the page: the tray icon with its menu, the answer to a
// close request and the second start's request to show the window.
// Created once by the setup step on the main thread, after the window exists; kept until the program
// ends. Its handlers read only the flags (through `flags`, which must not wait for any lock).
class WindowBehaviour {
 public:
  struct Options {
    std::shared_ptr<app::DesktopShell> shell;
    std::function<WindowFlags()> flags;
    std::optional<TrayIconImage> tray_icon;
    // Null when this process holds no instance guard (then nobody can ask it to show its window).
    const PrimaryInstance* instance = nullptr;
  };

  // Fails with a text when the tray icon cannot be built or the window is missing: a failed start.
  [[nodiscard]] static std::expected<std::unique_ptr<WindowBehaviour>, std::string> install(Options options);

  WindowBehaviour(const WindowBehaviour&) = delete;
  WindowBehaviour& operator=(const WindowBehaviour&) = delete;
  ~WindowBehaviour();

  struct Parts;

 private:
  explicit WindowBehaviour(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace mirn::app::shell
