#include "app/shell/view_painting.h"

#include <webkit2/webkit2.h>

#include "common/log.h"
#include "platform/display/gl_renderer.h"
#include "platform/display/software_renderer.h"

namespace mirn::app::shell {

void choose_view_painting(WebKitSettings* settings) {
  const auto renderer = platform::query_gl_renderer();
  auto& logger = log::logger(log::kDesktopShellTarget);
  if (!renderer) {
    // Without a GL of its own the engine cannot paint on a GPU either.
    logger.info("view paints on the CPU gl={}", platform::gl_query_error_text(renderer.error()));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return;
  }
  if (!platform::is_software_renderer(*renderer)) {
    logger.info("view paints with the GPU renderer=\"{}\"", *renderer);
    return;
  }
  logger.info("view paints on the CPU renderer=\"{}\"", *renderer);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace mirn::app::shell
