#pragma once

#include <memory>
#include <mutex>

#include "app/desktop_shell.h"
#include "app/page_events/page_event_batcher.h"

namespace mirn::app::shell {

struct ShellCore;

// The handle over the running shell. Holds the shell weakly: calls after
// the loop ended do nothing. Events reach the page in batches
// (PageEventBatcher), so a flood of them costs the page time, not a queue
// per event.
class GtkDesktopShell final : public app::DesktopShell {
 public:
  explicit GtkDesktopShell(std::weak_ptr<ShellCore> core) : core_(std::move(core)) {}

  bool emit_to_all_windows(std::string_view event, std::string payload_json) override;
  bool emit_pending_to_all_windows(app::PendingPageEvent event) override;
  bool set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) override;
  void request_exit(int code) override;
  void show_main_window() override;
  bool register_shell_operation(std::string_view name, app::ShellOperation operation) override;
  void set_tray_tooltip_setter(app::TrayTooltipSetter setter) override;
  void set_activation_token(std::string token) override;

 private:
  std::weak_ptr<ShellCore> core_;
  // Shared with the main loop's batch runs, which may outlive this handle.
  std::shared_ptr<app::PageEventBatcher> events_ = std::make_shared<app::PageEventBatcher>();
  std::mutex tray_mutex_;
  app::TrayTooltipSetter tray_tooltip_;  // guarded by tray_mutex_
};

}  // namespace mirn::app::shell
