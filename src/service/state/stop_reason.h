#pragma once

namespace mirn::service {

// Why a service stopped by itself, as its run loop (or, for an unexpected
// end, the program that collected the loop) records it. What the window
// says about a stop is the desktop program's business.
enum class StopReason {
  idle,                // the idle time passed with no transfer and no phone's activity
  share_replaced,      // a shared folder or the inbox was replaced or redirected
  network_lost,        // the service's network went away, or could not be checked
  listener_failed,     // the listener stopped accepting
  ended_unexpectedly,  // the run loop failed or was cancelled
};

}  // namespace mirn::service
