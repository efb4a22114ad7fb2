#pragma once

#include <string>

using GtkWindow = struct _GtkWindow;

namespace mirn::app::shell {

// Presents the window for the user's action whose activation token this is (empty: none). The compositor raises a
// window only for a token it issued: on X11 the window's startup id carries it, on Wayland the activation request
// (xdg-activation, or GNOME's own shell protocol, which takes it as the startup id).
void present_with_token(GtkWindow* window, const std::string& activation_token);

}  // namespace mirn::app::shell
