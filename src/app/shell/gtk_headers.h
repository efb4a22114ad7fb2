#pragma once

// GTK and WebKitGTK, included only by the shell's sources. Not precompiled:
// as C headers they parse in about a second, less than a PCH of them costs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
