#include "app/shell/session_end.h"

#include <signal.h>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/shell/shell_core.h"
#include "common/log.h"

namespace mirn::app::shell {
namespace {

constexpr std::string_view kSessionEndLog = "the session asks the program to end";

int signal_number(SessionEnd cause) {
  switch (cause) {
    case SessionEnd::terminate_signal:
      return SIGTERM;
    case SessionEnd::interrupt_signal:
      return SIGINT;
    case SessionEnd::hangup_signal:
      return SIGHUP;
    case SessionEnd::session_bus_lost:
      break;
  }
  return 0;
}

void quit_with_success(ShellCore& core) {
  if (core.application == nullptr) return;
  core.exit_code = 0;
  g_application_quit(G_APPLICATION(core.application));
}

}  // namespace

SessionEndWatch::SessionEndWatch(ShellCore& core)
    : core_(core),
      signals_{{{this, SessionEnd::terminate_signal, 0},
                {this, SessionEnd::interrupt_signal, 0},
                {this, SessionEnd::hangup_signal, 0}}} {
  for (SignalSource& source : signals_) {
    source.id = g_unix_signal_add(
        signal_number(source.cause),
        +[](gpointer data) -> gboolean {
          const auto* signal = static_cast<SignalSource*>(data);
          signal->watch->begin_end(signal->cause);
          return G_SOURCE_CONTINUE;
        },
        &source);
  }
  watch_session_bus();
}

SessionEndWatch::~SessionEndWatch() {
  if (bound_timer_ != 0) g_source_remove(bound_timer_);
  if (bus_ != nullptr) {
    g_signal_handler_disconnect(bus_, bus_closed_handler_);
    g_object_unref(bus_);
  }
  for (const SignalSource& source : signals_) {
    if (source.id != 0) g_source_remove(source.id);
  }
}

// The shared connection that the application and the tray use too. Without a bus there is nothing to watch;
// the tray, which needs it, fails the start moments later and logs why.
void SessionEndWatch::watch_session_bus() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  bus_closed_handler_ =
      g_signal_connect(bus_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                         static_cast<SessionEndWatch*>(data)->begin_end(SessionEnd::session_bus_lost);
                       }),
                       this);
}

void SessionEndWatch::begin_end(SessionEnd cause) {
  if (ending_) return;
  ending_ = true;
  log::logger(log::kDesktopShellTarget).info("{} cause={}", kSessionEndLog, session_end_name(cause));
  bound_timer_ = g_timeout_add(
      static_cast<guint>(kSessionEndBound.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<SessionEndWatch*>(data);
        self->bound_timer_ = 0;
        log::logger(log::kDesktopShellTarget)
            .warn("{}; the orderly end passed its bound bound_ms={}", kSessionEndLog, kSessionEndBound.count());
        quit_with_success(self->core_);
        return G_SOURCE_REMOVE;
      },
      this);
  if (core_.ready && core_.hooks.end_session) return core_.hooks.end_session(cause);
  quit_with_success(core_);
}

std::string_view session_end_name(SessionEnd cause) noexcept {
  switch (cause) {
    case SessionEnd::terminate_signal:
      return "SIGTERM";
    case SessionEnd::interrupt_signal:
      return "SIGINT";
    case SessionEnd::hangup_signal:
      return "SIGHUP";
    case SessionEnd::session_bus_lost:
      return "session_bus_lost";
  }
  return "unknown";
}

}  // namespace mirn::app::shell
