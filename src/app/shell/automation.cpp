#include "app/shell/automation.h"

#include <cstdio>
#include <string>

#include <webkit2/webkit2.h>

#include "app/shell/shell_core.h"
#include "common/app_identity.h"

namespace mirn::app::shell {
namespace {

constexpr const char* kApplicationName = "mirn";

WebKitWebView* hand_out_main_view(WebKitAutomationSession*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (core.view == nullptr) return nullptr;
  core.about_blank_allowed = true;
  return core.view;
}

void on_session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, kApplicationName);
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  std::sscanf(std::string(kAppVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_out_main_view), data);
}

}  // namespace

void allow_automation(ShellCore& core, WebKitWebContext* web_context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_session_started), &core);
}

}  // namespace mirn::app::shell
