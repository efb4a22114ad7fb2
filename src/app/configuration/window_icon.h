#pragma once

#include <span>

namespace mirn::app {

// The window's icon, 32 × 32 RGBA (4,096 bytes): config/icons/32x32.png,
// decoded at build time by the asset packer (tools/asset_packer).
std::span<const unsigned char> window_icon_rgba();

}  // namespace mirn::app
