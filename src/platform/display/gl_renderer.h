#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirn::platform {

enum class GlQueryError {
  no_display,
  no_context,
  no_renderer,
};

[[nodiscard]] std::string_view gl_query_error_text(GlQueryError error);

// The GL_RENDERER of the GL that a program drawing off screen gets on this
// machine: an OpenGL ES context without a surface on EGL's surfaceless
// platform (a GPU's render node, or Mesa's software rasteriser where there
// is none), as a web engine's renderer takes it, or on the default display
// where the driver has no surfaceless platform. Everything it opens is
// released again before it returns.
[[nodiscard]] std::expected<std::string, GlQueryError> query_gl_renderer();

}  // namespace mirn::platform
