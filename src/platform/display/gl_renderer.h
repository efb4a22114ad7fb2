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

// The GL_RENDERER of an OpenGL ES context on the session's default EGL
// display (the X display, where there is one), or, where there is none, on
// Mesa's surfaceless platform. Everything it opens is released again before
// it returns.
[[nodiscard]] std::expected<std::string, GlQueryError> query_gl_renderer();

}  // namespace mirn::platform
