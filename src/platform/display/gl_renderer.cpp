#include "platform/display/gl_renderer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

namespace mirn::platform {
namespace {

// Terminates the display and lets go of the thread's EGL state, so that a
// query leaves no context, surface or driver thread behind.
class InitializedDisplay {
 public:
  explicit InitializedDisplay(EGLDisplay display) : display_(display) {}
  InitializedDisplay(const InitializedDisplay&) = delete;
  InitializedDisplay& operator=(const InitializedDisplay&) = delete;
  ~InitializedDisplay() {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(display_);
    eglReleaseThread();
  }
  [[nodiscard]] EGLDisplay get() const { return display_; }

 private:
  EGLDisplay display_;
};

bool has_extension(const char* extensions, std::string_view name) {
  if (extensions == nullptr) return false;
  const std::string_view list(extensions);
  for (size_t start = 0; start < list.size();) {
    const size_t end = std::min(list.find(' ', start), list.size());
    if (list.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

EGLDisplay initialize(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  EGLint major = 0;
  EGLint minor = 0;
  return eglInitialize(display, &major, &minor) == EGL_TRUE ? display : EGL_NO_DISPLAY;
}

// The display the session offers first: its GL is what the window system
// gives, the driver of its GPU or, on a virtual frame buffer, a remote
// display or a machine without GPU, Mesa's software rasteriser. A session
// without a default display (Wayland alone) draws off screen, where Mesa's
// surfaceless platform takes the machine's render node.
EGLDisplay open_display() {
  const EGLDisplay session = initialize(eglGetDisplay(EGL_DEFAULT_DISPLAY));
  if (session != EGL_NO_DISPLAY) return session;
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
    return EGL_NO_DISPLAY;
  }
  return initialize(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
}

std::expected<std::string, GlQueryError> current_renderer() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (name == nullptr) return std::unexpected(GlQueryError::no_renderer);
  return std::string(name);
}

std::expected<std::string, GlQueryError> renderer_of(EGLDisplay display) {
  constexpr std::array<EGLint, 5> kConfig{EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                          EGL_NONE};
  constexpr std::array<EGLint, 3> kContext{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  constexpr std::array<EGLint, 5> kSurface{EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return std::unexpected(GlQueryError::no_context);
  if (eglChooseConfig(display, kConfig.data(), &config, 1, &count) != EGL_TRUE || count == 0) {
    return std::unexpected(GlQueryError::no_context);
  }
  const EGLSurface surface = eglCreatePbufferSurface(display, config, kSurface.data());
  if (surface == EGL_NO_SURFACE) return std::unexpected(GlQueryError::no_context);
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, kContext.data());
  std::expected<std::string, GlQueryError> renderer = std::unexpected(GlQueryError::no_context);
  if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, context) == EGL_TRUE) {
    renderer = current_renderer();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
  return renderer;
}

}  // namespace

std::string_view gl_query_error_text(GlQueryError error) {
  switch (error) {
    case GlQueryError::no_display:
      return "no EGL display";
    case GlQueryError::no_context:
      return "no OpenGL ES context";
    case GlQueryError::no_renderer:
      return "no GL_RENDERER";
  }
  return "unknown";
}

std::expected<std::string, GlQueryError> query_gl_renderer() {
  const EGLDisplay opened = open_display();
  if (opened == EGL_NO_DISPLAY) return std::unexpected(GlQueryError::no_display);
  const InitializedDisplay display(opened);
  return renderer_of(display.get());
}

}  // namespace mirn::platform
