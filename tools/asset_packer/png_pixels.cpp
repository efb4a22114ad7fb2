#include "png_pixels.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>

namespace mirn::packer {
namespace {

constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kBytesPerPixel = 4;
constexpr unsigned char kColourTypeRgba = 6;

std::uint32_t big_endian(std::span<const unsigned char> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

unsigned char paeth(unsigned char left, unsigned char up, unsigned char up_left) {
  const int estimate = int{left} + int{up} - int{up_left};
  const int to_left = std::abs(estimate - int{left});
  const int to_up = std::abs(estimate - int{up});
  const int to_up_left = std::abs(estimate - int{up_left});
  if (to_left <= to_up && to_left <= to_up_left) return left;
  if (to_up <= to_up_left) return up;
  return up_left;
}

// Undoes one row's filter in place, `previous` being the row above it
// already undone (zeros for the first).
bool unfilter_row(unsigned char filter, std::span<unsigned char> row, std::span<const unsigned char> previous) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    const unsigned char left = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
    const unsigned char up = previous[i];
    const unsigned char up_left = i >= kBytesPerPixel ? previous[i - kBytesPerPixel] : 0;
    switch (filter) {
      case 0:
        break;
      case 1:
        row[i] = static_cast<unsigned char>(row[i] + left);
        break;
      case 2:
        row[i] = static_cast<unsigned char>(row[i] + up);
        break;
      case 3:
        row[i] = static_cast<unsigned char>(row[i] + (int{left} + int{up}) / 2);
        break;
      case 4:
        row[i] = static_cast<unsigned char>(row[i] + paeth(left, up, up_left));
        break;
      default:
        return false;
    }
  }
  return true;
}

struct PngParts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> compressed;  // every IDAT's data, in order
};

std::expected<PngParts, std::string> split_chunks(std::span<const unsigned char> file) {
  if (file.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    return std::unexpected("not a PNG file");
  }
  PngParts parts;
  bool header_seen = false;
  for (std::size_t at = kSignature.size(); at + 12 <= file.size();) {
    const std::uint32_t length = big_endian(file.subspan(at, 4));
    if (length > file.size() - at - 12) return std::unexpected("a chunk runs past the end of the file");
    const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    const auto data = file.subspan(at + 8, length);
    at += 12 + length;
    if (type == "IEND") {
      if (!header_seen || parts.compressed.empty()) return std::unexpected("no image data before IEND");
      return parts;
    }
    if (type == "IHDR") {
      if (length != 13) return std::unexpected("an IHDR of the wrong length");
      if (data[8] != 8 || data[9] != kColourTypeRgba || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return std::unexpected("not 8-bit RGBA without interlace");
      }
      parts.width = big_endian(data.subspan(0, 4));
      parts.height = big_endian(data.subspan(4, 4));
      header_seen = true;
    } else if (type == "IDAT") {
      parts.compressed.insert(parts.compressed.end(), data.begin(), data.end());
    }
  }
  return std::unexpected("no IEND chunk");
}

}  // namespace

std::expected<RgbaImage, std::string> read_png_pixels(const std::filesystem::path& png) {
  std::ifstream in(png, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + png.string());
  const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parts = split_chunks(file);
  if (!parts) return std::unexpected(png.string() + ": " + parts.error());
  if (parts->width == 0 || parts->height == 0 || parts->width > 4096 || parts->height > 4096) {
    return std::unexpected(png.string() + ": an image size out of range");
  }

  const std::size_t row_bytes = std::size_t{parts->width} * kBytesPerPixel;
  std::vector<unsigned char> filtered((row_bytes + 1) * parts->height);
  uLongf inflated = filtered.size();
  const int status =
      uncompress(filtered.data(), &inflated, parts->compressed.data(), static_cast<uLong>(parts->compressed.size()));
  if (status != Z_OK || inflated != filtered.size()) return std::unexpected(png.string() + ": broken image data");

  RgbaImage image{.width = parts->width, .height = parts->height, .rgba = {}};
  image.rgba.resize(row_bytes * parts->height);
  const std::vector<unsigned char> zeros(row_bytes);
  for (std::size_t y = 0; y < parts->height; ++y) {
    const auto source = std::span(filtered).subspan(y * (row_bytes + 1), row_bytes + 1);
    const auto row = std::span(image.rgba).subspan(y * row_bytes, row_bytes);
    std::copy(source.begin() + 1, source.end(), row.begin());
    const auto previous = y == 0 ? std::span<const unsigned char>(zeros)
                                 : std::span<const unsigned char>(image.rgba).subspan((y - 1) * row_bytes, row_bytes);
    if (!unfilter_row(source[0], row, previous)) return std::unexpected(png.string() + ": an unknown row filter");
  }
  return image;
}

}  // namespace mirn::packer
