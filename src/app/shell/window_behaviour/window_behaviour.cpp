#include "app/shell/window_behaviour/window_behaviour.h"

#include <utility>

#include <gtk/gtk.h>

#include "app/shell/single_instance/instance_listener.h"
#include "app/shell/window_behaviour/window_behaviour_texts.h"

namespace mirn::app::shell {

namespace {

// The shell's application has exactly one window, "main".
GtkWindow* find_main_window() {
  GApplication* application = g_application_get_default();
  if (application == nullptr || !GTK_IS_APPLICATION(application)) return nullptr;
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  return windows != nullptr ? GTK_WINDOW(windows->data) : nullptr;
}

class ShellWindowControl final : public WindowControl {
 public:
  explicit ShellWindowControl(std::shared_ptr<app::DesktopShell> shell) : shell_(std::move(shell)) {}

  void show_and_focus() override {
    hidden_by_close_ = false;
    shell_->show_main_window();
  }
  void hide_window() override {
    GtkWindow* window = find_main_window();
    if (window == nullptr) return;
    gtk_widget_hide(GTK_WIDGET(window));
    hidden_by_close_ = true;
  }
  void unhide_minimised() override {
    if (!std::exchange(hidden_by_close_, false)) return;
    GtkWindow* window = find_main_window();
    if (window == nullptr || gtk_widget_get_visible(GTK_WIDGET(window))) return;
    // Asked for before the window is mapped, the window manager maps it minimised.
    gtk_window_iconify(window);
    gtk_widget_show(GTK_WIDGET(window));
  }
  void minimise_window() override {
    if (GtkWindow* window = find_main_window()) gtk_window_iconify(window);
  }
  void emit_to_page(std::string_view event, std::string_view payload_json) override {
    shell_->emit_to_all_windows(event, std::string(payload_json));
  }
  void request_exit(int code) override { shell_->request_exit(code); }

 private:
  std::shared_ptr<app::DesktopShell> shell_;
  // Only a window this control hid is brought back; one the user got back otherwise is left as it is.
  bool hidden_by_close_ = false;
};

}  // namespace

struct WindowBehaviour::Parts {
  std::function<WindowFlags()> flags;
  ShellWindowControl window;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<InstanceListener> listener;
  GtkWindow* main_window = nullptr;
  gulong close_handler = 0;

  Parts(std::function<WindowFlags()> flags, std::shared_ptr<app::DesktopShell> shell)
      : flags(std::move(flags)), window(std::move(shell)) {}

  ~Parts() {
    if (main_window != nullptr && close_handler != 0) g_signal_handler_disconnect(main_window, close_handler);
    if (main_window != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(main_window), reinterpret_cast<gpointer*>(&main_window));
  }

  static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    return handle_window_close(parts->window, parts->flags(), parts->tray->presence()) == CloseVerdict::refuse ? TRUE
                                                                                                               : FALSE;
  }
};

WindowBehaviour::WindowBehaviour(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
WindowBehaviour::~WindowBehaviour() = default;

[[nodiscard]] std::expected<std::unique_ptr<WindowBehaviour>, std::string> WindowBehaviour::install(Options options) {
  GtkWindow* main_window = find_main_window();
  if (main_window == nullptr || !options.shell || !options.flags)
    return std::unexpected(std::string(window_behaviour_texts::kNoMainWindow));
  auto parts = std::make_unique<Parts>(std::move(options.flags), options.shell);
  Parts* raw = parts.get();

  auto tray = TrayIcon::create(
      options.tray_icon,
      TrayCallbacks{
          [raw](std::string_view id) { handle_tray_menu(raw->window, raw->flags(), id); },
          [raw](TrayIconEvent event) { handle_tray_click(raw->window, event); },
          [shell = options.shell](std::string_view token) { shell->set_activation_token(std::string(token)); },
          [raw](TrayPresence presence) { handle_tray_presence(raw->window, presence); },
      });
  if (!tray) return std::unexpected(std::string(tray_error_text(tray.error())));
  parts->tray = std::move(*tray);
  options.shell->set_tray_tooltip_setter(
      [setter = parts->tray->posting_tooltip_setter()](std::string_view tray_id, std::string_view tooltip) {
        if (tray_id != kTrayId) return false;
        setter(tooltip);
        return true;
      });

  // The window manager's close button arrives as a delete event; refusing it keeps the window.
  parts->main_window = main_window;
  g_object_add_weak_pointer(G_OBJECT(main_window), reinterpret_cast<gpointer*>(&parts->main_window));
  parts->close_handler = g_signal_connect(main_window, "delete-event", G_CALLBACK(&Parts::on_close_request), raw);

  if (options.instance != nullptr) {
    // The later start's token goes with the presentation it asks for, as the panel's goes with a click.
    parts->listener =
        std::make_unique<InstanceListener>(*options.instance, [raw, shell = options.shell](ShowRequest request) {
          if (!request.activation_token.empty()) shell->set_activation_token(std::move(request.activation_token));
          handle_second_instance(raw->window);
        });
  }

  return std::unique_ptr<WindowBehaviour>(new WindowBehaviour(std::move(parts)));
}

}  // namespace mirn::app::shell
