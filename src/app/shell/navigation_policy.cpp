#include "app/shell/navigation_policy.h"

#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/configuration/content_security_policy.h"
#include "app/shell/shell_core.h"

namespace mirn::app::shell {
namespace {

constexpr std::string_view kAboutBlank = "about:blank";

bool allowed_navigation(ShellCore& core, std::string_view uri) {
  // A driver may open its session with about:blank before it loads the
  // page under test; only that first navigation of a session may be it.
  const bool first_of_session = std::exchange(core.about_blank_allowed, false);
  if (is_app_uri(uri)) return true;
  return first_of_session && uri == kAboutBlank;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && allowed_navigation(core, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

}  // namespace

bool is_app_uri(std::string_view uri) noexcept {
  const std::string_view origin = app::kAppOrigin;
  return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

void install_navigation_policy(ShellCore& core) {
  g_signal_connect(core.view, "decide-policy", G_CALLBACK(decide_policy), &core);
  g_signal_connect(core.view, "create", G_CALLBACK(refuse_new_view), &core);
  g_signal_connect(core.view, "context-menu", G_CALLBACK(no_context_menu), &core);
}

}  // namespace mirn::app::shell
