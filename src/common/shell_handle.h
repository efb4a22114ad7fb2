#pragma once

// What the service needs of the desktop shell: send an event to every
// window and set the tooltip of a tray icon. The shell implements it; both
// calls only post to the shell and return at once, so they are safe from
// any thread and under any lock.

#include <string>
#include <string_view>

namespace mirn {

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;

  // `payload_json` is the event's payload as compact JSON text. False when
  // the event could not be handed to the shell.
  virtual bool emit_to_all_windows(std::string_view event, std::string payload_json) = 0;

  // False when no icon has that id or the tooltip could not be set.
  virtual bool set_tray_tooltip(std::string_view tray_id, std::string_view tooltip) = 0;
};

}  // namespace mirn
