#include "app/shell/view_painting_decision.h"

#include "common/log.h"
#include "platform/display/software_renderer.h"

namespace mirn::app::shell {

ViewPainting view_painting_for(const std::expected<std::string, platform::GlQueryError>& renderer) {
  return ViewPainting{
      .on_cpu = !renderer || platform::is_software_renderer(*renderer),
      .gl = renderer ? *renderer : std::string(platform::gl_query_error_text(renderer.error())),
  };
}

void log_view_painting(const ViewPainting& painting) {
  log::logger(log::kDesktopShellTarget)
      .info("view paints {} gl=\"{}\"", painting.on_cpu ? "on the CPU" : "with the GPU", painting.gl);
}

}  // namespace mirn::app::shell
