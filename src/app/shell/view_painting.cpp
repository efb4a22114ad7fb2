#include "app/shell/view_painting.h"

#include <webkit2/webkit2.h>

#include "platform/display/gl_renderer.h"

namespace mirn::app::shell {

ViewPainting choose_view_painting(WebKitSettings* settings) {
  ViewPainting painting = view_painting_for(platform::query_gl_renderer());
  if (painting.on_cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return painting;
}

}  // namespace mirn::app::shell
