#pragma once

// What the desktop program needs of the shell to pass on what the service
// reports: events for every window and the tray icon's tooltip. The shell
// implements it (app/desktop_shell.h adds the rest); every call only hands
// its work to the shell and returns at once, so it is safe from any thread
// and under any lock, the service's included.

#include <string>
#include <string_view>

#include "app/page_events/page_event.h"

namespace mirn::app {

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;

  // `payload_json` is the event's payload as compact JSON text. False when
  // the event could not be handed to the shell.
  virtual bool emit_to_all_windows(std::string_view event, std::string payload_json) = 0;

  // The same, for an event whose payload the shell writes when the event
  // goes out; the events of both calls keep the order they were handed in.
  virtual bool emit_pending_to_all_windows(PendingPageEvent event) = 0;

  // False when no icon has that id or the tooltip could not be set.
  virtual bool set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) = 0;
};

}  // namespace mirn::app
