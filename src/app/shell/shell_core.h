#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/configuration/app_configuration.h"
#include "app/shell/glib_owner.h"
#include "app/shell/null_proxy.h"
#include "app/shell/shell.h"
#include "app/shell/view_painting.h"
#include "app/window_decisions/web_process_restarts.h"

using GtkApplication = struct _GtkApplication;
using GtkWindow = struct _GtkWindow;
using WebKitWebContext = struct _WebKitWebContext;
using WebKitWebView = struct _WebKitWebView;

namespace mirn::app::shell {

// The shell's state, owned by run_shell and touched only on the main
// thread. Work from other threads reaches it through post_to_main with a
// weak reference, so a post that outlives the loop does nothing.
struct ShellCore {
  ShellCore(const app::AppConfiguration& context, ShellHooks hooks, ShellOptions options)
      : context(context), hooks(std::move(hooks)), options(options) {}

  const app::AppConfiguration& context;
  ShellHooks hooks;
  ShellOptions options;

  GtkApplication* application = nullptr;
  // The view's context lives as long as the shell, not just as long as the
  // view: a driver's session belongs to the context, and the view is
  // destroyed while that session still answers the close request.
  GObjectOwner<WebKitWebContext> web_context;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<NullProxy> proxy;
  // The view whose web process kept ending, taken out of the window.
  GObjectOwner<WebKitWebView> retired_view;
  app::WebProcessRestarts web_process_restarts;
  ViewPainting view_painting;

  int exit_code = 0;
  std::optional<ShellFailure> failure;
  // Set once setup has returned: the bridge answers nothing before.
  bool ready = false;
  // The panel's token for the next presentation of the window.
  std::string activation_token;
  // What the main frame's messages carry to show where they come from.
  std::string bridge_seal;
  // The driver's first load of a session is about:blank.
  bool about_blank_allowed = false;

  std::map<std::string, app::ShellOperation, std::less<>> operations;
};

}  // namespace mirn::app::shell
