#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/desktop_shell.h"
#include "app/shell/desktop_shell_handle.h"

namespace mirn::app::shell {

// The desktop commands speak to the shell through app::DesktopShell; the running shell hands out its
// own handle. Every call passes straight through, so it keeps the handle's promise: it only posts.
class AppShellAdapter final : public app::DesktopShell {
 public:
  explicit AppShellAdapter(std::shared_ptr<DesktopShellHandle> handle) : handle_(std::move(handle)) {}

  bool emit_to_all_windows(std::string_view event, std::string payload_json) override {
    return handle_->emit_to_all_windows(event, std::move(payload_json));
  }
  bool set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) override {
    return handle_->set_tray_tooltip(tray_id, tooltip);
  }
  void request_exit(int code) override { handle_->request_exit(code); }
  void show_main_window() override { handle_->show_main_window(); }

 private:
  std::shared_ptr<DesktopShellHandle> handle_;
};

}  // namespace mirn::app::shell
