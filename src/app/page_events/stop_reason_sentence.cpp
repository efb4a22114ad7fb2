#include "app/page_events/stop_reason_sentence.h"

#include "app/page_events/window_texts.h"

namespace mirn::app {

std::optional<std::string_view> stop_reason_sentence(service::StopReason reason) {
  switch (reason) {
    case service::StopReason::idle:
      return std::nullopt;
    case service::StopReason::share_replaced:
      return window_texts::kStopShareReplaced;
    case service::StopReason::network_lost:
      return window_texts::kStopNetworkLost;
    case service::StopReason::listener_failed:
      return window_texts::kStopListenerFailed;
    case service::StopReason::ended_unexpectedly:
      return window_texts::kStopEndedUnexpectedly;
  }
  return std::nullopt;
}

}  // namespace mirn::app
