#include "platform/display/software_renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace mirn::platform {
namespace {

// Lower case, as the drivers spell them in GL_RENDERER.
constexpr std::array<std::string_view, 4> kSoftwareRendererNames{"llvmpipe", "softpipe", "software rasterizer",
                                                                 "swrast"};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  const std::string lower = lower_case(renderer);
  return std::ranges::any_of(kSoftwareRendererNames,
                             [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace mirn::platform
