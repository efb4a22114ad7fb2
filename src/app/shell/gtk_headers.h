#pragma once

// GTK and WebKitGTK, included only by the shell's sources (and compiled
// once as their precompiled header).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
