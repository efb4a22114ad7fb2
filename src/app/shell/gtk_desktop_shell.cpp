#include "app/shell/gtk_desktop_shell.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "app/shell/page_event_script.h"
#include "app/shell/post_to_main.h"
#include "app/shell/shell_core.h"
#include "app/shell/window_presentation.h"

namespace mirn::app::shell {
namespace {

using Batcher = std::shared_ptr<app::PageEventBatcher>;

// Runs on the main loop; a batch taken after the shell has gone is dropped with it.
void run_batch(const std::weak_ptr<ShellCore>& core, const Batcher& batcher) {
  const std::vector<app::PageEvent> batch = batcher->take(std::chrono::steady_clock::now());
  if (const auto shell = core.lock()) emit_page_events(*shell, batch);
}

void schedule_batch(std::weak_ptr<ShellCore> core, Batcher batcher, std::chrono::steady_clock::time_point due) {
  post_to_main_at(due, [core = std::move(core), batcher = std::move(batcher)] { run_batch(core, batcher); });
}

}  // namespace

bool GtkDesktopShell::emit_to_all_windows(std::string_view event, std::string payload_json) {
  const auto due = events_->add(app::PageEvent{.name = std::string(event), .payload_json = std::move(payload_json)},
                                std::chrono::steady_clock::now());
  if (due) schedule_batch(core_, events_, *due);
  return true;
}

// The payload is written by the batch's run, on the main loop.
bool GtkDesktopShell::emit_pending_to_all_windows(app::PendingPageEvent event) {
  const auto due = events_->add(std::move(event), std::chrono::steady_clock::now());
  if (due) schedule_batch(core_, events_, *due);
  return true;
}

bool GtkDesktopShell::set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) {
  // The tray's setter posts to the main loop itself.
  const std::lock_guard lock(tray_mutex_);
  return tray_tooltip_ && tray_tooltip_(tray_id, tooltip);
}

void GtkDesktopShell::set_tray_tooltip_setter(app::TrayTooltipSetter setter) {
  const std::lock_guard lock(tray_mutex_);
  tray_tooltip_ = std::move(setter);
}

void GtkDesktopShell::request_exit(int code) {
  post_to_main([core = core_, code] {
    const auto shell = core.lock();
    if (!shell || shell->application == nullptr) return;
    shell->exit_code = code;
    g_application_quit(G_APPLICATION(shell->application));
  });
}

void GtkDesktopShell::show_main_window() {
  post_to_main([core = core_] {
    const auto shell = core.lock();
    if (!shell || shell->window == nullptr) return;
    const std::string token = std::exchange(shell->activation_token, {});
    GtkWidget* widget = GTK_WIDGET(shell->window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    const bool minimised = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (minimised) {
      gtk_widget_show(widget);
      return;
    }
    present_with_token(shell->window, token);
  });
}

void GtkDesktopShell::set_activation_token(std::string token) {
  if (const auto shell = core_.lock()) shell->activation_token = std::move(token);
}

bool GtkDesktopShell::register_shell_operation(std::string_view name, app::ShellOperation operation) {
  const auto shell = core_.lock();
  if (!shell || !operation) return false;
  const auto& allowed = shell->context.allowed_shell_operations;
  if (std::ranges::find(allowed, name) == allowed.end()) return false;
  return shell->operations.emplace(std::string(name), std::move(operation)).second;
}

}  // namespace mirn::app::shell
