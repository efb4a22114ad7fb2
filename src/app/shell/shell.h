#pragma once

// The window shell of the desktop program: one GTK application with the
// window "main", its web view showing the embedded page on mirn://app/, the
// page bridge and the events to the page. This header is free of GTK so
// that main and the tests can include it.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/configuration/app_configuration.h"
#include "app/desktop_shell.h"
#include "app/reply/page_reply.h"

namespace mirn::app::shell {

enum class GlibLogLevel { error, critical, warning, message, info, debug };

// Why the session asks the program to end, without anyone to ask: a termination signal, or the session bus
// gone (with it the tray, so a hidden window could not be got back).
enum class SessionEnd { terminate_signal, interrupt_signal, hangup_signal, session_bus_lost };

// "SIGTERM", "SIGINT", "SIGHUP" or "session_bus_lost", as the log names it.
std::string_view session_end_name(SessionEnd cause) noexcept;

// How long the session's end may take in order (a running service's stop waits up to 5 s for its run loop,
// then cleans up) before the shell ends its loop regardless.
inline constexpr std::chrono::milliseconds kSessionEndBound{8000};

struct ShellHooks {
  // Runs once on the main thread after the window exists and before any
  // message of the page is handled. An error text ends start-up (101).
  std::function<std::expected<void, std::string>(const std::shared_ptr<app::DesktopShell>&)> setup;
  // The page's commands, called on the main thread. Answer through the
  // sink once, from any thread; a sink dropped unanswered answers that the
  // command gave no answer.
  std::function<void(std::string_view name, std::string_view args_json, app::PageReplySink reply)> command;
  // GLib's and GTK's own log messages.
  std::function<void(GlibLogLevel level, std::string_view domain, std::string_view message)> log;
  // Runs once on the main thread when the session asks the program to end (the shell has logged it): end in
  // order without asking anything, then request the exit with 0. The loop ends by itself with 0 after
  // kSessionEndBound, and at once when this is unset or setup has not returned.
  std::function<void(SessionEnd cause)> end_session;
};

struct ShellOptions {
  // Lets WebKitWebDriver drive the main window's view.
  bool automation = false;
  // The launcher's activation token, for the first presentation of the window; empty: none.
  std::string launch_token;
};

enum class ShellError {
  no_display,         // neither an X11 nor a Wayland display could be opened
  proxy_unavailable,  // the loopback socket the view's proxy points at
  setup_failed,
};

struct ShellFailure {
  ShellError error;
  std::string detail;
};

std::string_view shell_error_text(ShellError error) noexcept;

// Builds the shell and runs its main loop on the calling thread until an
// exit is requested or the last window closed; the result is the exit code.
[[nodiscard]] std::expected<int, ShellFailure> run_shell(const app::AppConfiguration& context, ShellHooks hooks,
                                                         ShellOptions options);

}  // namespace mirn::app::shell
