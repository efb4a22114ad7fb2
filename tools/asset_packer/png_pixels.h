#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace mirn::packer {

// An image's pixels as rows of RGBA bytes, 8 bits each, not premultiplied:
// the layout the window and the tray take their icon in.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;
};

// Decodes a PNG of 8-bit RGBA, not interlaced: the form of the program's
// icons. Any other form is refused with the reason, so that the build stops
// rather than embed pixels it did not understand.
[[nodiscard]] std::expected<RgbaImage, std::string> read_png_pixels(const std::filesystem::path& png);

}  // namespace mirn::packer
