#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirn::platform {

// Fills `out` from the kernel's random source. There is no sensible way to
// go on without randomness for codes and tokens, so a failure aborts.
void fill_random(std::span<std::byte> out) noexcept;

std::uint32_t random_u32() noexcept;

}  // namespace mirn::platform
