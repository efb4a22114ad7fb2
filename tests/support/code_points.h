#pragma once

// The code points of valid UTF-8, counted apart from the program's own
// decoder: every byte that does not continue a sequence starts one. Tests
// and fuzz targets hold a length limit to it.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace mirn::testing {

inline std::size_t code_point_count(std::string_view utf8) noexcept {
  return static_cast<std::size_t>(
      std::ranges::count_if(utf8, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

}  // namespace mirn::testing
