#pragma once

#include <string_view>

namespace mirn::app {

// What the tray, the close button and a second start may do to the main window and the page. The shell
// implements it over GTK; every call returns at once (the decisions below run on the main thread and must
// never wait for a command).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Shows the main window; brings it to the front unless it is minimised. Nothing when there is no window.
  virtual void show_and_focus() = 0;
  virtual void hide_window() = 0;
  // Minimises the main window: it stays in the task list and the window switcher.
  virtual void minimise_window() = 0;
  // Maps, minimised, a main window that hide_window() took off the screen; nothing for one shown since.
  virtual void unhide_minimised() = 0;
  // Sends a window event to the page; payload is compact JSON.
  virtual void emit_to_page(std::string_view event, std::string_view payload_json) = 0;
  virtual void request_exit(int code) = 0;
};

// The two flags the decisions look at, read from their atomics by the caller without a lock.
struct WindowFlags {
  bool service_running = false;
  bool unsaved_changes = false;
};

inline constexpr std::string_view kTrayItemOpen = "open";
inline constexpr std::string_view kTrayItemStop = "stop";
inline constexpr std::string_view kTrayItemQuit = "quit";

inline constexpr std::string_view kStopRequestedEvent = "stop-requested";
inline constexpr std::string_view kQuitRequestedEvent = "quit-requested";

// Events the tray icon reports. The menu itself is opened by the tray host, never by these handlers.
enum class TrayIconEvent {
  activate,            // primary (left) click, released
  secondary_activate,  // middle click
  context_menu,        // right click when the host asks the item to show its menu
  scroll,
};

enum class CloseVerdict { proceed, refuse };

// Whether a panel shows the tray icon right now: only then can a hidden window be got back through it.
enum class TrayPresence { shown, not_shown };

void handle_tray_menu(WindowControl& window, WindowFlags flags, std::string_view item_id);
void handle_tray_click(WindowControl& window, TrayIconEvent event);
[[nodiscard]] CloseVerdict handle_window_close(WindowControl& window, WindowFlags flags, TrayPresence tray);
void handle_second_instance(WindowControl& window);
// Called when a panel starts or stops showing the icon.
void handle_tray_presence(WindowControl& window, TrayPresence tray);

}  // namespace mirn::app
