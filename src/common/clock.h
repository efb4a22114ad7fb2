#pragma once

#include <atomic>
#include <chrono>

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

// A clock that moves only when told to; both parts move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_start = WallTime{std::chrono::seconds{1'700'000'000}})
      : wall_offset_(wall_start.time_since_epoch().count()) {}

  MonotonicTime monotonic_now() const noexcept override {
    return MonotonicTime{std::chrono::steady_clock::duration{elapsed_.load()}};
  }
  WallTime wall_now() const noexcept override {
    auto since_start = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::steady_clock::duration{elapsed_.load()});
    return WallTime{std::chrono::system_clock::duration{wall_offset_} + since_start};
  }

  void advance(std::chrono::steady_clock::duration by) noexcept { elapsed_ += by.count(); }

 private:
  // Starts one day in, so that instants a little before "now" stay valid.
  std::atomic<std::chrono::steady_clock::rep> elapsed_{
      std::chrono::steady_clock::duration{std::chrono::hours{24}}.count()};
  std::chrono::system_clock::rep wall_offset_;
};

// Whole seconds from `earlier` to `now`; an instant after `now` counts as zero.
inline std::uint64_t elapsed_whole_seconds(MonotonicTime earlier, MonotonicTime now) noexcept {
  if (earlier >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - earlier).count());
}

}  // namespace mirn
