#include "app/window_decisions/web_process_restarts.h"

namespace mirn::app {

AfterWebProcessEnd WebProcessRestarts::record_end(TimePoint now) {
  if (given_up_) return AfterWebProcessEnd::show_message;
  while (!recent_ends_.empty() && now - recent_ends_.front() >= kWindow) recent_ends_.pop_front();
  recent_ends_.push_back(now);
  if (recent_ends_.size() < static_cast<std::size_t>(kEndsThatStopReloading)) return AfterWebProcessEnd::reload_page;
  given_up_ = true;
  return AfterWebProcessEnd::show_message;
}

}  // namespace mirn::app
