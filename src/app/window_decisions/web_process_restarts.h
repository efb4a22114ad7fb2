#pragma once

#include <chrono>
#include <deque>

namespace mirn::app {

enum class AfterWebProcessEnd { reload_page, show_message };

// Decides what follows the end of the window's web process: the page is loaded again, unless the process
// keeps ending (the third end within a minute), when reloading would only go round in circles.
class WebProcessRestarts {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr int kEndsThatStopReloading = 3;
  static constexpr auto kWindow = std::chrono::minutes(1);

  [[nodiscard]] AfterWebProcessEnd record_end(TimePoint now);

 private:
  std::deque<TimePoint> recent_ends_;
  bool given_up_ = false;
};

}  // namespace mirn::app
