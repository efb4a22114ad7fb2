#include "app/shell/view_painting.h"

#include <webkit2/webkit2.h>

#include "common/log.h"
#include "platform/display/gl_renderer.h"
#include "platform/display/software_renderer.h"

namespace mirn::app::shell {

ViewPainting choose_view_painting(WebKitSettings* settings) {
  const auto renderer = platform::query_gl_renderer();
  // Without a GL of its own the engine cannot paint on a GPU either.
  ViewPainting painting{
      .on_cpu = !renderer || platform::is_software_renderer(*renderer),
      .gl = renderer ? *renderer : std::string(platform::gl_query_error_text(renderer.error())),
  };
  if (painting.on_cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return painting;
}

void log_view_painting(const ViewPainting& painting) {
  log::logger(log::kDesktopShellTarget)
      .info("view paints {} gl=\"{}\"", painting.on_cpu ? "on the CPU" : "with the GPU", painting.gl);
}

}  // namespace mirn::app::shell
