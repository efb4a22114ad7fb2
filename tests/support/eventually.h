#pragma once

// Waiting in tests for something another thread or process brings about.

#include <chrono>
#include <concepts>
#include <thread>

namespace mirn::testing {

// Polls `done` every `every` until it holds; false once `bound` has passed.
// The bound only keeps a broken test from hanging: it is generous and never
// judges how long the wait took.
template <std::predicate Done>
[[nodiscard]] bool eventually(Done done, std::chrono::milliseconds every = std::chrono::milliseconds{1},
                              std::chrono::seconds bound = std::chrono::seconds{60}) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace mirn::testing
