#pragma once

// A clock for tests that moves only when the test moves it.

#include <atomic>
#include <chrono>

#include "common/clock.h"

namespace mirn::testing {

// Both parts move together on `advance`; `step_wall` moves the wall clock
// alone, as the time service does when it corrects the system clock.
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
    return WallTime{std::chrono::system_clock::duration{wall_offset_.load()} + since_start};
  }

  void advance(std::chrono::steady_clock::duration by) noexcept { elapsed_ += by.count(); }
  void step_wall(std::chrono::system_clock::duration by) noexcept { wall_offset_ += by.count(); }

 private:
  // Starts one day in, so that instants a little before "now" stay valid.
  std::atomic<std::chrono::steady_clock::rep> elapsed_{
      std::chrono::steady_clock::duration{std::chrono::hours{24}}.count()};
  std::atomic<std::chrono::system_clock::rep> wall_offset_;
};

}  // namespace mirn::testing
