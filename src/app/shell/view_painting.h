#pragma once

#include "app/shell/view_painting_decision.h"

using WebKitSettings = struct _WebKitSettings;

namespace mirn::app::shell {

// Lets the view paint on the CPU where the only GL on this machine is a
// software rasteriser (a virtual machine, a remote session, a virtual frame
// buffer): the engine's GPU painting then runs through Mesa's llvmpipe,
// which crashed its painting threads and costs far more than drawing the
// page on the CPU. A machine with a GPU keeps the engine's accelerated
// painting. Asks the GL before the engine opens its own display, since the
// query terminates the display it opened.
ViewPainting choose_view_painting(WebKitSettings* settings);

}  // namespace mirn::app::shell
