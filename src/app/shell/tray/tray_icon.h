#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/page_events/page_event_texts.h"
#include "app/window_decisions/window_decisions.h"
#include "common/app_identity.h"

namespace mirn::app::shell {

inline constexpr std::string_view kTrayId = page_event_texts::kMainTrayId;
inline constexpr std::string_view kTrayTooltipAtStart = kProductTitle;

enum class TrayError { no_session_bus, export_failed, menu_failed };

[[nodiscard]] std::string_view tray_error_text(TrayError error);

// Straight RGBA rows, top row first.
struct TrayIconImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct TrayCallbacks {
  std::function<void(std::string_view item_id)> on_menu_item;
  std::function<void(TrayIconEvent event)> on_icon_event;
  // The panel's activation token for the click or menu choice that follows: whoever presents the window
  // next hands it to the compositor, which raises a window on Wayland only with one.
  std::function<void(std::string_view token)> on_activation_token;
  // Each time the log says that a panel now shows the icon, or that none does.
  std::function<void(TrayPresence presence)> on_presence_changed;
};

// Where the icon stands with the panel. Each change is logged once under mirn::shell.
enum class TrayState {
  registering,  // waiting for the bus name, the menu or a watcher, or for the watcher's answer
  registered,
  // The watcher refused or did not answer (it is asked again after a growing pause while it stays on the bus,
  // and a new watcher is asked at once), the bus name was lost or the menu never answered.
  failed,
};

// The notification-area icon as a StatusNotifierItem on the session bus, with its menu exported over
// dbusmenu. It registers with the StatusNotifierWatcher once its menu answers on the bus and again each
// time a watcher appears (a panel restart). Its Title is the program's name; the tooltip carries the status.
// All members run on the main thread, the callbacks too. Every bus call it waits for has a bound; it never
// blocks the main loop.
class TrayIcon {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<TrayIcon>, TrayError> create(std::optional<TrayIconImage> icon,
                                                                                  TrayCallbacks callbacks);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  [[nodiscard]] TrayState state() const;
  // Shown once a watcher has taken the icon and says that a host shows its items, until either goes;
  // logged under mirn::shell at each change.
  [[nodiscard]] TrayPresence presence() const;

  // A setter callable from any thread and under any lock: it posts the change to the default main
  // context and does nothing once the icon is gone.
  [[nodiscard]] std::function<void(std::string_view text)> posting_tooltip_setter() const;

  struct Impl;

 private:
  explicit TrayIcon(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace mirn::app::shell
