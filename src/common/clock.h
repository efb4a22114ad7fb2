#pragma once

#include <chrono>
#include <cstdint>

namespace mirn {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The one source of time. Code that a test must drive takes a Clock and
// never reads a global clock itself.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicTime monotonic_now() const noexcept = 0;
  virtual WallTime wall_now() const noexcept = 0;
};

class SystemClock final : public Clock {
 public:
  MonotonicTime monotonic_now() const noexcept override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const noexcept override { return std::chrono::system_clock::now(); }
};

// Whole seconds from `earlier` to `now`; an instant after `now` counts as zero.
inline std::uint64_t elapsed_whole_seconds(MonotonicTime earlier, MonotonicTime now) noexcept {
  if (earlier >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - earlier).count());
}

}  // namespace mirn
