#include "app/window_decisions/window_decisions.h"

namespace mirn::app {

namespace {
constexpr std::string_view kNullPayload = "null";
}

void handle_tray_menu(WindowControl& window, WindowFlags flags, std::string_view item_id) {
  if (item_id == kTrayItemOpen) {
    window.show_and_focus();
    return;
  }
  if (item_id == kTrayItemStop) {
    window.show_and_focus();
    window.emit_to_page(kStopRequestedEvent, kNullPayload);
    return;
  }
  if (item_id != kTrayItemQuit) return;
  if (!flags.service_running && !flags.unsaved_changes) {
    window.request_exit(0);
    return;
  }
  // Something is at stake: the page asks the user and ends in quit_app itself.
  window.show_and_focus();
  window.emit_to_page(kQuitRequestedEvent, kNullPayload);
}

void handle_tray_click(WindowControl& window, TrayIconEvent event) {
  if (event == TrayIconEvent::activate) window.show_and_focus();
}

CloseVerdict handle_window_close(WindowControl& window, WindowFlags flags, TrayPresence tray) {
  if (flags.service_running) {
    // The service keeps running in the tray; unsaved changes survive with the hidden page. Without an icon
    // on a panel a hidden window could be reached by nothing but a second start, so it is minimised.
    if (tray == TrayPresence::shown) {
      window.hide_window();
    } else {
      window.minimise_window();
    }
    return CloseVerdict::refuse;
  }
  if (flags.unsaved_changes) {
    window.emit_to_page(kQuitRequestedEvent, kNullPayload);
    return CloseVerdict::refuse;
  }
  return CloseVerdict::proceed;
}

void handle_second_instance(WindowControl& window) { window.show_and_focus(); }

void handle_tray_presence(WindowControl& window, TrayPresence tray) {
  // The panel that held the window's way back went (it ended or restarts): the task list takes its place.
  if (tray == TrayPresence::not_shown) window.unhide_minimised();
}

}  // namespace mirn::app
