#include <memory>

#include <gtk/gtk.h>

#include "app/shell/automation_switch.h"
#include "app/shell/glib_log_routing.h"
#include "app/shell/glib_owner.h"
#include "app/shell/gtk_desktop_shell.h"
#include "app/shell/main_window.h"
#include "app/shell/session_end.h"
#include "app/shell/shell.h"
#include "app/shell/shell_core.h"
#include "app/shell/shell_texts.h"
#include "app/shell/view_painting.h"
#include "app/shell/window_operations/window_operations.h"

namespace mirn::app::shell {
namespace {

struct Activation {
  std::shared_ptr<ShellCore> core;
  std::shared_ptr<GtkDesktopShell> handle;
};

void fail_start(ShellCore& core, ShellFailure failure) {
  core.failure = std::move(failure);
  g_application_quit(G_APPLICATION(core.application));
}

// The dialogs, notifications and window queries the page may call. Test
// answers replace the dialogs only for a driven window.
[[nodiscard]] std::expected<void, std::string> register_window_operations(ShellCore& core, app::DesktopShell& handle) {
  auto test_dialogs = TestDialogs::from_environment(core.options.automation);
  for (auto& operation : make_window_operations([&core] { return core.window; }, std::move(test_dialogs))) {
    auto adapted = [run = std::move(operation.run)](std::string_view args_json, app::PageReplySink reply) {
      run(args_json, [reply = std::move(reply)](OperationResult result) {
        if (result) return reply(app::PageReply::result(std::move(*result)));
        reply(app::PageReply::shell_error(std::move(result.error())));
      });
    };
    if (!handle.register_shell_operation(operation.name, std::move(adapted))) {
      return std::unexpected("window operation " + operation.name + " is outside the window's permissions");
    }
  }
  return {};
}

// The window exists before setup runs; no message of the page is answered
// before setup has returned.
void on_activate(GtkApplication*, gpointer data) {
  auto& activation = *static_cast<Activation*>(data);
  ShellCore& core = *activation.core;
  if (core.window != nullptr) return;
  create_main_window(core);
  auto operations = register_window_operations(core, *activation.handle);
  if (!operations) {
    return fail_start(core, ShellFailure{.error = ShellError::setup_failed, .detail = operations.error()});
  }
  if (core.hooks.setup) {
    auto setup = core.hooks.setup(activation.handle);
    if (!setup) return fail_start(core, ShellFailure{.error = ShellError::setup_failed, .detail = setup.error()});
  }
  log_view_painting(core.view_painting);
  core.ready = true;
}

}  // namespace

std::string_view shell_error_text(ShellError error) noexcept {
  switch (error) {
    case ShellError::no_display:
      return shell_texts::kNoDisplay;
    case ShellError::proxy_unavailable:
      return shell_texts::kProxyUnavailable;
    case ShellError::setup_failed:
      return shell_texts::kSetupFailed;
  }
  return shell_texts::kUnknownShellFailure;
}

[[nodiscard]] std::expected<int, ShellFailure> run_shell(const app::AppConfiguration& context, ShellHooks hooks,
                                                         ShellOptions options) {
  route_glib_log(hooks.log);
  // The desktop entry is named after the identifier: X11's window class and the Wayland application id carry it,
  // so that the desktop finds the entry's name and icon for the window (and its StartupWMClass matches).
  const std::string identifier(context.identifier);
  g_set_prgname(identifier.c_str());
  // The toolkit's parsing of its options makes the class from the name with its first letter in capitals; the
  // class is set after it and before the display opens, whose first window (the client leader) bears it too.
  (void)gtk_parse_args(nullptr, nullptr);
  gdk_set_program_class(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(ShellFailure{.error = ShellError::no_display, .detail = {}});

  auto core = std::make_shared<ShellCore>(context, std::move(hooks), options);
  auto proxy = NullProxy::open();
  if (!proxy) return std::unexpected(ShellFailure{.error = ShellError::proxy_unavailable, .detail = proxy.error()});
  core->proxy.emplace(std::move(*proxy));

  GObjectOwner<GtkApplication> application(gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  core->application = application.get();
  Activation activation{.core = core, .handle = std::make_shared<GtkDesktopShell>(core)};
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &activation);
  {
    const SessionEndWatch session_end(*core);
    g_application_run(G_APPLICATION(application.get()), 0, nullptr);
  }

  // The handle may live on in other parts; it holds the shell weakly.
  core->application = nullptr;
  application.reset();
  if (core->failure) return std::unexpected(std::move(*core->failure));
  return core->exit_code;
}

}  // namespace mirn::app::shell
