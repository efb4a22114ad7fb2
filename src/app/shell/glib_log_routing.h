#pragma once

#include "app/shell/shell.h"

namespace mirn::app::shell {

// Sends every log message of GLib, GTK and WebKit to `sink` instead of
// stderr. Once per process (GLib allows one writer); an empty sink keeps
// GLib's own writer.
void route_glib_log(std::function<void(GlibLogLevel, std::string_view, std::string_view)> sink);

}  // namespace mirn::app::shell
