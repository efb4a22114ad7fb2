#pragma once

#include <string_view>

namespace mirn {

// Ends the program after a fault that leaves no safe way forward (for
// example a broken lock invariant). Prints `message` and aborts.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace mirn
