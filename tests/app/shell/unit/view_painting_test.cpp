/*
 * Checks the choice between painting on the CPU and with the GPU, and the log line that reports
 * it. Each case feeds a GL query result, either an error or a renderer name, through
 * view_painting_for and hands the decision on to log_view_painting.
 */
#include <gtest/gtest.h>

#include "app/shell/view_painting_decision.h"
#include "support/recording_log.h"

namespace mirn::app::shell {
namespace {

using platform::GlQueryError;
using Renderer = std::expected<std::string, GlQueryError>;

// What the GL query found, how the view paints, and the line the log shows
// for it (the README names the CPU's line as the sign of CPU painting).
TEST(ViewPainting, PaintsOnTheCpuWithoutAHardwareRenderer) {
  struct Case {
    Renderer renderer;
    bool on_cpu;
    const char* line;
  };
  // A failed query means CPU painting, and so does the software renderer llvmpipe. The AMD name
  // also contains "LLVM" but is hardware, so that word alone must not decide.
  const Case cases[] = {
      {std::unexpected(GlQueryError::no_renderer), true, R"l(view paints on the CPU gl="no GL_RENDERER")l"},
      {std::unexpected(GlQueryError::no_context), true, R"l(view paints on the CPU gl="no OpenGL ES context")l"},
      {std::unexpected(GlQueryError::no_display), true, R"l(view paints on the CPU gl="no EGL display")l"},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true, R"l(view paints on the CPU gl="llvmpipe (LLVM 15.0.6, 256 bits)")l"},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false,
       R"l(view paints with the GPU gl="Mesa Intel(R) UHD Graphics 620 (KBL GT2)")l"},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false,
       R"l(view paints with the GPU gl="AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)")l"},
  };
  auto& log = mirn::testing::recording_log();
  for (const auto& c : cases) {
    const std::string what = c.line;
    const auto painting = view_painting_for(c.renderer);
    EXPECT_EQ(painting.on_cpu, c.on_cpu) << what;
    // Empties the shared recording, so that the single line expected below can only come from the
    // call in between.
    log.take();
    log_view_painting(painting);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u) << what;
    EXPECT_EQ(lines[0].target, log::kDesktopShellTarget) << what;
    EXPECT_EQ(lines[0].level, spdlog::level::info) << what;
    EXPECT_EQ(lines[0].text, c.line);
  }
}

}  // namespace
}  // namespace mirn::app::shell
