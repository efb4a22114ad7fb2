#pragma once

#include <cstdint>
#include <limits>

// Counters of bytes and files that a peer can drive: they stop at the ends
// of their range instead of wrapping round to a small number.
namespace mirn {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

}  // namespace mirn
