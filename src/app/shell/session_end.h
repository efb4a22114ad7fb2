#pragma once

#include <array>

#include "app/shell/shell.h"

using GDBusConnection = struct _GDBusConnection;

namespace mirn::app::shell {

struct ShellCore;

// The session's requests to end the program: SIGTERM, SIGINT and SIGHUP on the main loop, and the end of the
// session bus (a logout ends both). Without it a termination signal kills the program at once, and GLib's
// shared bus connection raises SIGTERM itself when the bus goes away: the service would die mid-transfer,
// leaving its partial files and no word in the log. The first request is logged once and handed to the
// shell's end_session hook; the loop ends by itself with 0 when that has not ended it within
// kSessionEndBound. Later requests change nothing. Main thread only; made before the loop runs, kept while
// it runs.
class SessionEndWatch {
 public:
  explicit SessionEndWatch(ShellCore& core);
  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;
  ~SessionEndWatch();

 private:
  struct SignalSource {
    SessionEndWatch* watch;
    SessionEnd cause;
    unsigned id;
  };

  void watch_session_bus();
  void begin_end(SessionEnd cause);

  ShellCore& core_;
  std::array<SignalSource, 3> signals_;
  GDBusConnection* bus_ = nullptr;
  unsigned long bus_closed_handler_ = 0;
  unsigned bound_timer_ = 0;
  bool ending_ = false;
};

}  // namespace mirn::app::shell
