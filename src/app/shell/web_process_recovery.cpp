#include "app/shell/web_process_recovery.h"

#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/configuration/content_security_policy.h"
#include "app/shell/shell_core.h"
#include "app/shell/shell_texts.h"
#include "common/log.h"

namespace mirn::app::shell {
namespace {

constexpr std::string_view kWebProcessEndedLog = "web process of the window ended";

std::string_view reason_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded_memory_limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated_by_api";
  }
  return "unknown";
}

// The view stays alive (its context's driver session may still refer to it) but leaves the window.
void show_repeated_end_message(ShellCore& core) {
  if (core.window == nullptr || core.view == nullptr) return;
  core.retired_view.reset(WEBKIT_WEB_VIEW(g_object_ref(core.view)));
  gtk_container_remove(GTK_CONTAINER(core.window), GTK_WIDGET(core.view));
  GtkWidget* label = gtk_label_new(shell_texts::kRepeatedWebProcessEnd.data());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_start(label, 48);
  gtk_widget_set_margin_end(label, 48);
  gtk_container_add(GTK_CONTAINER(core.window), label);
  gtk_widget_show(label);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  const auto next = core.web_process_restarts.record_end(std::chrono::steady_clock::now());
  const bool reload = next == app::AfterWebProcessEnd::reload_page;
  log::logger(log::kDesktopShellTarget)
      .warn("{} reason={} next={}", kWebProcessEndedLog, reason_name(reason), reload ? "reload" : "message");
  if (!reload) return show_repeated_end_message(core);
  // The load waits for the main loop: inside the signal the view is still taking leave of the process, and
  // a load started there can be dropped with it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto& shell = *static_cast<ShellCore*>(data);
        if (shell.view == nullptr) return G_SOURCE_REMOVE;
        const std::string page = std::string(app::kAppOrigin) + "/" + std::string(shell.context.main_window.page);
        webkit_web_view_load_uri(shell.view, page.c_str());
        return G_SOURCE_REMOVE;
      },
      &core, nullptr);
}

}  // namespace

void install_web_process_recovery(ShellCore& core) {
  g_signal_connect(core.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &core);
}

}  // namespace mirn::app::shell
