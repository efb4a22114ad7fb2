#pragma once

#include <span>

namespace mirn::app {

// The window's icon, 32 × 32 RGBA (4,096 bytes), decoded from
// config/icons/32x32.png.
std::span<const unsigned char> window_icon_rgba();

}  // namespace mirn::app
