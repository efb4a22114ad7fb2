#pragma once

#include <string>
#include <string_view>

#include "png_pixels.h"

namespace mirn::packer {

// The C++ source of `std::span<const unsigned char> <owner>::<function>()`,
// which gives `image`'s RGBA rows; `from` names the file they were decoded from.
std::string pixels_source(const RgbaImage& image, std::string_view from, std::string_view owner,
                          std::string_view function);

}  // namespace mirn::packer
