#include "app/shell/window_presentation.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace mirn::app::shell {

void present_with_token(GtkWindow* window, const std::string& activation_token) {
  if (!activation_token.empty()) {
    // Given to a window that exists on the display, so that X11 sees it at once.
    gtk_window_set_startup_id(window, activation_token.c_str());
#ifdef GDK_WINDOWING_WAYLAND
    // The toolkit's Wayland focus request asks the compositor with the display's pending token, and without one
    // with a token of its own making, which a compositor refuses when the user's action was elsewhere.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
    }
#endif
  }
  gtk_window_present(window);
}

}  // namespace mirn::app::shell
