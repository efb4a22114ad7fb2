#pragma once

// Whether the window's view paints on the CPU, decided from what the GL
// query found; free of the toolkit, so that the decision stands alone.

#include <expected>
#include <string>

#include "platform/display/gl_renderer.h"

namespace mirn::app::shell {

// How the view paints, and the GL renderer (or the query's failure) that
// decided it.
struct ViewPainting {
  bool on_cpu = false;
  std::string gl;
};

// On the CPU where the GL is a software rasteriser, and where the query
// found no GL at all: without a GL of its own the engine cannot paint on a
// GPU either.
ViewPainting view_painting_for(const std::expected<std::string, platform::GlQueryError>& renderer);

// The window is made before the log is set up: the choice is logged later.
void log_view_painting(const ViewPainting& painting);

}  // namespace mirn::app::shell
