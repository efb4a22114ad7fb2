#include "platform/display/software_renderer.h"

#include <gtest/gtest.h>

namespace mirn::platform {
namespace {

// GL_RENDERER as drivers report it: Mesa's software rasterisers on their own
// and under a layer, and hardware drivers, some of them built with LLVM.
TEST(SoftwareRenderer, OnlyTheSoftwareRasterisersCount) {
  struct Case {
    std::string_view renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"llvmpipe (LLVM 19.1.7, 128 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
      {"LLVMPIPE (LLVM 15.0.6, 256 BITS)", true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
      {"virgl (AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0))", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"D3D12 (Intel(R) Iris(R) Xe Graphics)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace mirn::platform
